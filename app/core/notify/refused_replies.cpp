/*
 * Passes a refused reply to the listening sinks until one takes it, and otherwise keeps it for
 * take().
 */
#include "app/core/notify/refused_replies.h"

namespace mirelvoss {

void RefusedReplies::hand(Reply reply) {
  last_ = reply;
  // A sink may add or end sinks while it runs: go over a copy.
  const auto sinks = sinks_;
  for (auto it = sinks.rbegin(); it != sinks.rend(); ++it) {
    if (it->second(reply)) {
      waiting_.reset();
      return;
    }
  }
  waiting_ = std::move(reply);
}

Subscription RefusedReplies::listen(Sink sink) {
  const int id = nextSink_++;
  sinks_.emplace_back(id, std::move(sink));
  // The weak pointer makes ending a subscription harmless once the object is gone. Entries are
  // found by id because positions shift when others are erased.
  return Subscription([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) {
      std::erase_if(self->sinks_, [id](const auto& entry) { return entry.first == id; });
    }
  });
}

std::optional<QString> RefusedReplies::take(const QString& chatId) {
  // Asking for another chat leaves the reply waiting.
  if (!waiting_ || waiting_->chatId != chatId) return std::nullopt;
  QString text = std::move(waiting_->text);
  waiting_.reset();
  return text;
}

const Provider<std::shared_ptr<RefusedReplies>> refusedRepliesProvider("refusedReplies", [](Ref) {
  return std::make_shared<RefusedReplies>();
});

}  // namespace mirelvoss
