#pragma once
// How the viewer's stage moves its picture: zoom (pinch, double click, Ctrl with the wheel)
// between 1x and 4x, pan while zoomed, kept within the picture's edges, and pull down to close
// while not zoomed. Pure: the stage widget feeds it gestures and draws what it says.
//
//   StageMotion motion(true);
//   motion.setSize({1000, 800});
//   motion.start(1, press);  motion.update(1, move, 1.0);  if (motion.end()) close();
//   QPointF drawnAt = motion.map(pointOfThePicture);

#include <functional>
#include <optional>

#include <QPointF>
#include <QSizeF>

namespace mirelvoss {

class StageMotion {
 public:
  static constexpr double kMinScale = 1.0;
  static constexpr double kMaxScale = 4.0;
  static constexpr double kDoubleTapScale = 2.5;
  static constexpr double kCloseAt = 110;
  // A drag becomes a pull only this far down, and only when steeper than this.
  static constexpr double kPullStart = 8;
  static constexpr double kPullSlope = 1.5;
  // The wheel's vertical delta that zooms by a factor of e.
  static constexpr double kWheelPerE = 100;

  explicit StageMotion(bool zoomable) : zoomable_(zoomable) {}

  bool zoomable() const { return zoomable_; }
  void setSize(QSizeF size) { size_ = size; }
  QSizeF size() const { return size_; }

  double scale() const { return scale_; }
  QPointF offset() const { return offset_; }
  double pull() const { return pull_; }
  // Whether the last change should be animated (220 ms, easing out) rather than applied.
  bool animates() const { return animate_; }
  bool pinching() const { return pinching_; }
  bool pulling() const { return pulling_; }

  // Where a point of the picture (in the stage's own coordinates at rest) is drawn.
  QPointF map(QPointF point) const;

  // A gesture: pointers down, its focal point (stage coordinates), and for two pointers the
  // scale since its start.
  void start(int pointers, QPointF focal);
  void update(int pointers, QPointF focal, double gestureScale = 1.0);
  // True when the pull was far enough to close; a shorter pull springs back.
  bool end();

  // Zoomable only: back to 1x when zoomed, else 2.5x about the point (the centre when none).
  void doubleTap(std::optional<QPointF> at);
  // Zoomable only: with Ctrl, zooms about the point by e^(-dy/100) and claims the wheel.
  bool wheel(bool ctrl, double dy, QPointF at);
  void zoomAt(QPointF point, double target, bool animate);

  // The offset kept within the picture's edges at that scale.
  QPointF clamp(QPointF offset, double scale) const;

  // Told of every change of the pull.
  std::function<void(double)> onPull;

 private:
  QPointF centre() const { return QPointF(size_.width() / 2, size_.height() / 2); }
  void setPull(double pull, bool animate);

  bool zoomable_;
  QSizeF size_;
  double scale_ = 1.0;
  QPointF offset_;
  double pull_ = 0;
  bool animate_ = false;

  double startScale_ = 1.0;
  QPointF startOffset_;
  QPointF startFocal_;
  bool pinching_ = false;
  bool pulling_ = false;
  bool mayPull_ = false;
};

}  // namespace mirelvoss
