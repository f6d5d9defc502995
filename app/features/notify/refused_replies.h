#pragma once
// Where a reply typed into a notification goes when the outbox refused it: the chat page's
// composer takes it from here, so that the text is not lost. Until a composer listens, the
// text is only kept as the last one handed over.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QString>

#include "base/provider.h"

namespace mirelvoss {

class RefusedReplies {
 public:
  struct Reply {
    QString chatId;
    QString text;
  };
  using Sink = std::function<void(const Reply&)>;

  void hand(Reply reply) {
    last_ = reply;
    if (sink_) sink_(last_.value());
  }
  // The composer's way in; an empty sink ends it.
  void setSink(Sink sink) { sink_ = std::move(sink); }
  const std::optional<Reply>& last() const { return last_; }

 private:
  Sink sink_;
  std::optional<Reply> last_;
};

extern const Provider<std::shared_ptr<RefusedReplies>> refusedRepliesProvider;

}  // namespace mirelvoss
