/*
 * Sends a retry on a click and switches its text between failure and retrying. The lock is no flag
 * but the revision the retry was sent for, which locked() compares with the current message. A
 * press, the timer and a new message therefore only change that data and then call refresh(),
 * which derives text and enabled state from it.
 */
#include "app/features/chat/bubble/retry_note.h"

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_metrics.h"

namespace mirelvoss {

RetryNote::RetryNote(ChatMessage message, std::shared_ptr<const BubbleContext> context,
                     QString failureKey, QString retryingKey, QWidget* parent)
    : QPushButton(parent),
      message_(std::move(message)),
      context_(std::move(context)),
      failureKey_(std::move(failureKey)),
      retryingKey_(std::move(retryingKey)) {
  setObjectName("retry-note");
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  followLook(this, [this](const AppTheme& theme) {
    // The accent also while disabled: the retrying text reads as part of the note.
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                                 " padding: 0; text-align: left; }"
                                 "QPushButton:disabled { color: %1; }")
                      .arg(theme.look.appAccent.name(QColor::HexArgb)));
  });
  connect(this, &QPushButton::clicked, this, &RetryNote::press);
  refresh();
}

void RetryNote::setMessage(ChatMessage message) {
  // The lock is not cleared here: one taken at revision 7 stops matching once the message is at 8,
  // while an update still at 7 keeps it.
  message_ = std::move(message);
  refresh();
}

void RetryNote::press() {
  if (locked()) return;
  const BubbleActions& actions = context_->actions;
  // Leaving before lockedRev_ is set keeps the button enabled for another press.
  if (!actions.retryTranslation || !actions.retryTranslation(message_)) return;
  lockedRev_ = message_.message.rev;
  unlock_ = context_->clockOrSystem().singleShot(bubble::kRetryLockMs, [this] {
    // The handle dies with the note, so this runs only while the note exists.
    lockedRev_.reset();
    refresh();
  });
  refresh();
}

void RetryNote::refresh() {
  const bool isLocked = locked();
  setText(t(locale(), isLocked ? retryingKey_ : failureKey_));
  setEnabled(!isLocked);
}

}  // namespace mirelvoss

#include "moc_retry_note.cpp"
