#include "app/features/chat/viewer/viewer_parts.h"

#include <algorithm>

#include <QPainter>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>

#include "app/core/media/video_player.h"

namespace mirelvoss {

double viewer::backdropOpacity(double pull) {
  return kBackdropOpacity * std::clamp(1 - pull / 400, 0.2, 1.0);
}

QToolButton* viewer::iconButton(const QString& name, const QString& glyph, const QString& tooltip) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setText(glyph);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, kInk);
  palette.setColor(QPalette::WindowText, kInk);
  button->setPalette(palette);
  QFont font = button->font();
  font.setPixelSize(20);
  button->setFont(font);
  return button;
}

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer-video"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VideoSurface::follow(VideoPlayer* player) {
  frames_.cancel();
  player_ = player;
  frame_ = {};
  if (player) {
    frames_ = Subscription::connect(player->sink(), &QVideoSink::videoFrameChanged, this,
                                    [this](const QVideoFrame& frame) {
                                      frame_ = frame.toImage();
                                      update();
                                    });
  }
  update();
}

void VideoSurface::clear() {
  follow(nullptr);
}

double VideoSurface::ratio() const {
  QSize size = player_ ? player_->value().size : QSize();
  if (!frame_.isNull() && size.isEmpty()) size = frame_.size();
  if (size.height() <= 0 || size.width() <= 0) return 16.0 / 9.0;
  return double(size.width()) / size.height();
}

void VideoSurface::paintEvent(QPaintEvent*) {
  if (frame_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double r = ratio();
  QSizeF box(width(), width() / r);
  if (box.height() > height()) box = QSizeF(height() * r, height());
  const QRectF target(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
  painter.drawImage(target, frame_);
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer-spinner"));
  setFixedSize(viewer::kSpinner, viewer::kSpinner);
  turn_.setInterval(50);
  connect(&turn_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(viewer::kInk, 3);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  turn_.stop();
}

}  // namespace mirelvoss
