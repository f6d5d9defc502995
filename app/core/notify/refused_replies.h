#pragma once
// Where a reply typed into a notification goes when the outbox refused it: the composer of
// that chat takes it, so that the text is not lost. A reply that no composer took waits
// until the chat's composer opens and asks for it.
//
//   Subscription in = replies->listen([](const RefusedReplies::Reply& r) { return mine(r); });
//   if (std::optional<QString> text = replies->take(chatId)) field->setPlainText(*text);

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class RefusedReplies : public std::enable_shared_from_this<RefusedReplies> {
 public:
  struct Reply {
    QString chatId;
    QString text;
  };
  // True when it took the reply (it is the composer of that chat).
  using Sink = std::function<bool(const Reply&)>;

  // Offered to the sinks, newest first; kept for take() when none took it.
  void hand(Reply reply);
  // A way in for as long as the subscription lives. Make the object with make_shared.
  Subscription listen(Sink sink);
  // The waiting reply of that chat, once.
  std::optional<QString> take(const QString& chatId);
  // The last reply handed over, taken or not.
  const std::optional<Reply>& last() const { return last_; }

 private:
  std::vector<std::pair<int, Sink>> sinks_;
  int nextSink_ = 0;
  std::optional<Reply> waiting_;
  std::optional<Reply> last_;
};

extern const Provider<std::shared_ptr<RefusedReplies>> refusedRepliesProvider;

}  // namespace mirelvoss
