/*
 * Shows a message's time and, for my own messages, a tick or a failure text beside it. set fills
 * the parts and decides which are visible; second then tells the measuring and placing code which
 * part accompanies the time. There is no layout object: heightForWidth and place choose between
 * one run and two rows by the same comparison with sizeHint, and the two must stay in step or a
 * row would be cut off.
 */
#include "app/features/chat/bubble/bubble_meta.h"

#include "app/core/i18n/t.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/ticks.h"
#include "app/features/chat/format/chat_times.h"

namespace mirelvoss {

// Pending outranks the stored status, and a status that is neither read nor delivered, even an
// empty one, counts as sent. Read and delivered share a mark; set tells them apart by colour.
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
  for (QWidget* part : {static_cast<QWidget*>(time_), static_cast<QWidget*>(tick_),
                        static_cast<QWidget*>(failed_)}) {
    part->setParent(this);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {

// A part's size: its hint within its own limits (the tick has a fixed size and no hint).
QSize partSize(const QWidget* part) {
  return part->sizeHint().expandedTo(part->minimumSize()).boundedTo(part->maximumSize());
}

}  // namespace

// isHidden reflects the part's own state, not whether its parents are on screen, so measuring
// works before the bubble is shown. set leaves at most one of the two visible.
QWidget* BubbleMeta::second() const {
  if (!tick_->isHidden()) return tick_;
  if (!failed_->isHidden()) return failed_;
  return nullptr;
}

QSize BubbleMeta::sizeHint() const {
  const QSize time = partSize(time_);
  const QWidget* other = second();
  if (other == nullptr) return time;
  const QSize size = partSize(other);
  return {time.width() + bubble::kMetaGap + size.width(), std::max(time.height(), size.height())};
}

// The narrowest form is the stacked one, so the wider part decides. The height is left to
// heightForWidth.
QSize BubbleMeta::minimumSizeHint() const {
  const QWidget* other = second();
  const int width = std::max(partSize(time_).width(), other ? partSize(other).width() : 0);
  return {width, 0};
}

// A time 30 wide and a tick 16 wide need 49 with the gap: at 49 the taller part gives the height,
// at 48 the two heights add up.
int BubbleMeta::heightForWidth(int width) const {
  const QSize oneRun = sizeHint();
  const QWidget* other = second();
  if (other == nullptr || width >= oneRun.width()) return oneRun.height();
  return partSize(time_).height() + partSize(other).height();
}

void BubbleMeta::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void BubbleMeta::place() {
  const int w = width();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QSize time = partSize(time_);
  QWidget* other = second();
  const QSize size = other ? partSize(other) : QSize();
  // At the end of the line: the right in a left-to-right flow, the left in a right-to-left one.
  const auto atEnd = [&](int runWidth) { return rtl ? 0 : w - runWidth; };
  if (other == nullptr) {
    time_->setGeometry(atEnd(time.width()), 0, time.width(), time.height());
    return;
  }
  if (w >= sizeHint().width()) {
    const int h = std::max(time.height(), size.height());
    // The run ends at the line's end, with the time before the other part in reading order. In a
    // width of 100, parts of 30 and 16 start at 51 and 84; right-to-left, the second starts at 0
    // and the time at 19.
    const int x = atEnd(sizeHint().width());
    const int timeX = rtl ? x + size.width() + bubble::kMetaGap : x;
    const int otherX = rtl ? x : x + time.width() + bubble::kMetaGap;
    time_->setGeometry(timeX, (h - time.height()) / 2, time.width(), time.height());
    other->setGeometry(otherX, (h - size.height()) / 2, size.width(), size.height());
    return;
  }
  time_->setGeometry(atEnd(time.width()), 0, time.width(), time.height());
  other->setGeometry(atEnd(size.width()), time.height(), size.width(), size.height());
}

void BubbleMeta::set(const ChatMessage& message, bool mine, bool heldMine, bool bare,
                     const QColor& ink, const QColor& readTick, const QColor& danger) {
  const MessageDto& m = message.message;
  const QLocale l = locale();
  QString text;
  if (m.editedAt) text = t(l, "common.edited") + QStringLiteral(" · ");
  const QDateTime created = parseTime(m.createdAt);
  // When the creation time cannot be parsed the clock is left out, and the text may be empty or
  // just the edited note.
  if (created.isValid()) text += clockLabel(l, created.toLocalTime());
  time_->setText(text);
  time_->setColour(bubble::faded(ink, bubble::kMetaOpacity));

  // With heldMine set, a message of mine is treated like someone else's: neither tick nor failure
  // text.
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
    // Pending is tested here as in tickOf, so the waiting mark does not take the read colour.
    const bool read = m.status.value == "read" && !message.pending;
    tick_->setColour(read ? (bare ? bubble::readTickOnBare() : readTick)
                          : bubble::faded(ink, bubble::kMetaOpacity));
  }
  updateGeometry();
  // New texts can change the parts' sizes while this widget keeps its own, and then no resize
  // event would place them.
  place();
}

}  // namespace mirelvoss

#include "moc_bubble_meta.cpp"
