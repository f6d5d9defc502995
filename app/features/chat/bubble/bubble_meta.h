#pragma once
// The time and delivery mark at the end of every bubble: "edited · " before the time of
// creation; for my own messages the tick (or the failure text when sending failed).

#include <QColor>
#include <QWidget>

#include "app/core/sync/sync_reads.h"

namespace mirelvoss {

class BubbleText;
class Tick;
enum class TickMark;

// The mark of my message and the key of what it says.
struct TickState {
  TickMark mark;
  const char* labelKey;
};
TickState tickOf(const ChatMessage& message);

class BubbleMeta : public QWidget {
  Q_OBJECT

 public:
  explicit BubbleMeta(QWidget* parent = nullptr);

  // ink: the bubble's text colour; bare: no bubble behind (a sticker, big emoji).
  void set(const ChatMessage& message, bool mine, bool heldMine, bool bare, const QColor& ink,
           const QColor& readTick, const QColor& danger);

  BubbleText* time() const { return time_; }
  Tick* tick() const { return tick_; }
  BubbleText* failed() const { return failed_; }

  // Side by side, 3 apart; where that does not fit, the second goes below the time, both at
  // the end.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* second() const;
  void place();

  BubbleText* time_;
  Tick* tick_;
  BubbleText* failed_;
};

}  // namespace mirelvoss
