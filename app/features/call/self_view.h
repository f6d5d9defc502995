#pragma once
// The user's own camera picture on the call screen: a small rounded card 12 from one side of
// the screen and 96 below its top, dragged freely and let go onto the nearer side, where it
// glides in 220 ms. It remembers only its side; the height always returns to its home.
//
//   auto* self = new SelfView(frames, screen);    // a child of the screen it sits on
//   self->showTrack(store->localVideoTrack(), view.facing == CallFacing::front);

#include <memory>

#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "app/features/call/video_view.h"

class QPropertyAnimation;

namespace mirelvoss {

inline constexpr int kSelfViewWidth = 104;
inline constexpr int kSelfViewHeight = 148;
inline constexpr int kSelfViewEdge = 12;
inline constexpr int kSelfViewTop = 96;
inline constexpr int kSelfViewRadius = 14;
inline constexpr int kSelfViewGlideMs = 220;

// The left edge of the home on the trailing side (right in left-to-right reading) or the
// leading side, inside the screen's insets.
int selfViewHomeLeft(bool trailing, Qt::LayoutDirection direction, int screenWidth,
                     const QMargins& insets);
// Whether a card let go with that left edge lands on the trailing side: its centre right of
// half the screen puts it right (the exact middle goes left).
bool selfViewLandsTrailing(double left, int screenWidth, Qt::LayoutDirection direction);

class SelfView : public QWidget {
  Q_OBJECT

 public:
  explicit SelfView(VideoFrames frames, QWidget* screen);

  void showTrack(std::shared_ptr<RoomVideoTrack> track, bool mirrored);
  // Puts the card at its home (after the screen changed size), unless it is being dragged.
  void place(const QMargins& insets = {});

  bool trailing() const { return trailing_; }
  bool dragging() const { return dragging_; }
  QPoint home() const;
  VideoView* video() const { return video_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  VideoView* video_;
  bool trailing_ = true;
  bool dragging_ = false;
  QPoint offset_;
  QPoint grab_;
  QMargins insets_;
  QPointer<QPropertyAnimation> glide_;
};

}  // namespace mirelvoss
