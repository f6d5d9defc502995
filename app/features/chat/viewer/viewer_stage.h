#pragma once
// The stage a viewer shows its photo or video on: the content fills it at rest; the stage
// zooms and pans it (zoomable stages only) and lets the user pull it down to close, moving
// it as StageMotion says. Changes marked to animate run over 220 ms, easing out.
//
//   auto* stage = new ViewerStage(true, picture);
//   connect(stage, &ViewerStage::pullChanged, this, [this](double pull) { fade(pull); });
//   connect(stage, &ViewerStage::closeRequested, this, &Viewer::close);

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "app/features/chat/viewer/stage_motion.h"

namespace mirelvoss {

class ViewerStage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAnimationMs = 220;

  // Takes the content.
  ViewerStage(bool zoomable, QWidget* content, QWidget* parent = nullptr);

  StageMotion& motion() { return motion_; }
  QWidget* content() const { return content_; }
  // The content's rectangle as drawn now.
  QRectF shownRect() const;

  // Applies what the motion says now (animated when it asks); for gesture sources outside.
  void follow();

 signals:
  void pullChanged(double pull);
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Pose {
    double scale = 1;
    QPointF offset;
    double pull = 0;
  };
  Pose target() const;
  void place();

  StageMotion motion_;
  QPointer<QWidget> content_;
  Pose shown_;
  Pose from_;
  QVariantAnimation animation_;
  bool dragging_ = false;
  double pinch_ = 1;
};

}  // namespace mirelvoss
