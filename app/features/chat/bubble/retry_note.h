#pragma once
// The text button under a message whose translation, transcript or synthesised voice failed.
// A retry that was sent locks it (showing the retrying text) for 20 seconds on the given
// clock, or until the message arrives in a new revision, whichever comes first; a retry that
// could not be sent leaves it as it was.

#include <memory>
#include <optional>

#include <QPushButton>
#include <QString>

#include "app/features/chat/bubble/bubble_context.h"

namespace mirelvoss {

class RetryNote : public QPushButton {
  Q_OBJECT

 public:
  RetryNote(ChatMessage message, std::shared_ptr<const BubbleContext> context, QString failureKey,
            QString retryingKey, QWidget* parent = nullptr);

  // The message as it is now; a new revision ends a lock.
  void setMessage(ChatMessage message);
  bool locked() const { return lockedRev_ && *lockedRev_ == message_.message.rev; }

 private:
  void press();
  void refresh();

  ChatMessage message_;
  std::shared_ptr<const BubbleContext> context_;
  QString failureKey_;
  QString retryingKey_;
  std::optional<std::int64_t> lockedRev_;
  TimerHandle unlock_;
};

}  // namespace mirelvoss
