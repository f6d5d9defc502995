/*
 * Drawing pieces for the viewers: backdrop dimming, flat icon buttons with painted glyphs, a
 * surface showing a player's frames and a busy spinner. The surface keeps the latest frame it was
 * sent and repaints from it, fitted into its own size, until it follows another player or is
 * cleared. The spinner's timer runs between its show and hide events.
 */
#include "app/features/chat/viewer/viewer_parts.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include "app/core/media/video_player.h"

namespace mirelvoss {

namespace {

// The side of a control's glyph.
constexpr int kGlyph = 24;

}  // namespace

// The backdrop thins as the picture is pulled: a pull of 100 gives 0.75 of the full opacity, and
// from 320 on it stays at 0.2 of it.
double viewer::backdropOpacity(double pull) {
  return kBackdropOpacity * std::clamp(1 - pull / 400, 0.2, 1.0);
}

// The button is returned without a parent, so the caller has to place it. The tooltip doubles as
// the accessible name because the text is a mere symbol.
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
  button->setIconSize(QSize(kGlyph, kGlyph));
  return button;
}

QIcon viewer::glyphIcon(Glyph glyph) {
  // Drawn at twice the size, for screens at twice the density.
  constexpr int kScale = 2;
  QPixmap pixmap(kGlyph * kScale, kGlyph * kScale);
  // With this ratio the painter works in 24 by 24 units although the pixmap has 48 by 48 pixels;
  // the coordinates below rely on it.
  pixmap.setDevicePixelRatio(kScale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  // The triangle points right and the speaker faces right in both directions, as players do.
  switch (glyph) {
    case Glyph::play: {
      QPainterPath triangle;
      triangle.moveTo(7, 5);
      triangle.lineTo(19, 12);
      triangle.lineTo(7, 19);
      triangle.closeSubpath();
      p.drawPath(triangle);
      break;
    }
    case Glyph::pause:
      p.drawRoundedRect(QRectF(6, 5, 4, 14), 1.5, 1.5);
      p.drawRoundedRect(QRectF(14, 5, 4, 14), 1.5, 1.5);
      break;
    case Glyph::sound:
    case Glyph::muted: {
      QPainterPath speaker;
      speaker.moveTo(3, 9);
      speaker.lineTo(7, 9);
      speaker.lineTo(12, 4.5);
      speaker.lineTo(12, 19.5);
      speaker.lineTo(7, 15);
      speaker.lineTo(3, 15);
      speaker.closeSubpath();
      p.drawPath(speaker);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(kInk, 1.8, Qt::SolidLine, Qt::RoundCap));
      if (glyph == Glyph::sound) {
        // Two waves.
        p.drawArc(QRectF(8, 8, 8, 8), -50 * 16, 100 * 16);
        // Angles are in sixteenths of a degree, from 50 below to 50 above the right-hand
        // direction. Both arcs share the centre (12, 12), on the speaker's right edge.
        p.drawArc(QRectF(5, 5, 14, 14), -50 * 16, 100 * 16);
      } else {
        p.drawLine(QPointF(15.5, 9), QPointF(21, 15));
        p.drawLine(QPointF(21, 9), QPointF(15.5, 15));
      }
      break;
    }
  }
  p.end();
  return QIcon(pixmap);
}

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer-video"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The old subscription is cancelled first, so a late frame from the previous player cannot land
// here. The old frame is dropped too: the surface stays empty until the new player sends one.
void VideoSurface::follow(VideoPlayer* player) {
  frames_.cancel();
  player_ = player;
  frame_ = {};
  if (player) {
    frames_ =
        Subscription::connect(player, &VideoPlayer::frames, this, [this](const QImage& frame) {
          frame_ = frame;
          update();
        });
  }
  update();
}

// The picture leaves the screen with the next repaint, not within this call.
void VideoSurface::clear() {
  follow(nullptr);
}

// The player's own size wins over the frame's; with neither known it is 16:9, which also avoids
// dividing by zero.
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
  // Fits the width first, then the height if that is too tall: at 16:9, an 800 by 600 surface gets
  // 800 by 450, while 800 by 300 gets about 533 by 300.
  if (box.height() > height()) box = QSizeF(height() * r, height());
  const QRectF target(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
  painter.drawImage(target, frame_);
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("viewer-spinner"));
  setFixedSize(viewer::kSpinner, viewer::kSpinner);
  turn_.setInterval(50);
  connect(&turn_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees, so one turn takes about 600 ms.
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
  // Qt counts angles anticlockwise, so the minus turns the arc clockwise. The inset keeps the 3
  // wide stroke within the widget.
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
