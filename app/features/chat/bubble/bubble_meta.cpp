#include "app/features/chat/bubble/bubble_meta.h"

#include <QHBoxLayout>

#include "app/core/i18n/t.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/ticks.h"
#include "app/features/chat/format/chat_times.h"

namespace mirelvoss {

TickState tickOf(const ChatMessage& message) {
  if (message.pending) return {TickMark::wait, textKey("chat.tick.pending")};
  const std::string& status = message.message.status.value;
  if (status == "read") return {TickMark::two, textKey("chat.tick.read")};
  if (status == "delivered") return {TickMark::two, textKey("chat.tick.delivered")};
  return {TickMark::one, textKey("chat.tick.sent")};
}

BubbleMeta::BubbleMeta(QWidget* parent)
    : QWidget(parent), time_(new BubbleText), tick_(new Tick), failed_(new BubbleText) {
  setObjectName("bubble-meta");
  QFont small = font();
  small.setPixelSize(bubble::kMetaTextSize);
  for (BubbleText* text : {time_, failed_}) {
    text->setFont(small);
    text->setLineHeight(1.0);
    text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  time_->setObjectName("bubble-time");
  failed_->setObjectName("bubble-failed");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(bubble::kMetaGap);
  row->addWidget(time_, 0, Qt::AlignVCenter);
  row->addWidget(tick_, 0, Qt::AlignVCenter);
  row->addWidget(failed_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BubbleMeta::set(const ChatMessage& message, bool mine, bool heldMine, bool bare,
                     const QColor& ink, const QColor& readTick, const QColor& danger) {
  const MessageDto& m = message.message;
  const QLocale l = locale();
  QString text;
  if (m.editedAt) text = t(l, "common.edited") + QStringLiteral(" · ");
  const QDateTime created = parseTime(m.createdAt);
  if (created.isValid()) text += clockLabel(l, created.toLocalTime());
  time_->setText(text);
  time_->setColour(bubble::faded(ink, bubble::kMetaOpacity));

  const bool own = mine && !heldMine;
  failed_->setVisible(own && message.failed);
  tick_->setVisible(own && !message.failed);
  if (own && message.failed) {
    failed_->setText(t(l, "media.sendFailed"));
    failed_->setColour(danger);
  } else if (own) {
    const TickState state = tickOf(message);
    tick_->setMark(state.mark);
    tick_->setLabel(t(l, state.labelKey));
    const bool read = m.status.value == "read" && !message.pending;
    tick_->setColour(read ? (bare ? bubble::readTickOnBare() : readTick)
                          : bubble::faded(ink, bubble::kMetaOpacity));
  }
  updateGeometry();
}

}  // namespace mirelvoss

#include "moc_bubble_meta.cpp"
