/*
 * Draws the composer's round buttons by hand and lets one grow beyond its own bounds without
 * disturbing the layout. paintDisc does all the drawing, from the current look, the enabled, hover
 * and press state and the scale. At a scale of 1 or less the button's own paint event calls it;
 * above 1 a sibling widget, the halo, calls it instead and the button paints nothing. setScale and
 * the button's move, resize, show and hide events keep the halo in step.
 */
#include "app/features/chat/composer/composer_buttons.h"

#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_glyphs.h"

namespace mirelvoss {

namespace {

// The glyphs the bubbles do not have, on a 24 by 24 grid.
void paintOwnGlyph(QPainter& p, const QRectF& box, ComposerGlyph glyph, const QColor& colour,
                   bool rtl) {
  p.save();
  p.translate(box.topLeft());
  p.scale(box.width() / 24, box.height() / 24);
  // Mirrors the grid, x becoming 24 - x, so the arrow's tip at 21 lands at 3. The cross looks the
  // same either way.
  if (rtl) {
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  if (glyph == ComposerGlyph::send) {
    p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({{4, 4.5}, {21, 12}, {4, 19.5}, {6.5, 12}}));
  } else {
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
  }
  p.restore();
}

}  // namespace

ComposerButton::ComposerButton(ComposerGlyph glyph, int size, int glyphSize, bool filled,
                               QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), size_(size), glyphSize_(glyphSize), filled_(filled) {
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
  // Repaints the button when the pointer enters or leaves, which the underMouse shades in
  // paintDisc depend on.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  followLook(this, [this](const AppTheme&) { update(); });
}

void ComposerButton::setGlyph(ComposerGlyph glyph) {
  if (glyph_ == glyph) return;
  glyph_ = glyph;
  update();
}

// The grown disc, drawn past the button's own bounds over its neighbours' margins, so that
// growing moves nothing in the layout.
class ComposerButton::Halo : public QWidget {
 public:
  // A child would be clipped to the button, so the halo is a child of the button's parent, which
  // also owns it.
  explicit Halo(ComposerButton* button) : QWidget(button->parentWidget()), button_(button) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
  }
  void follow() {
    const QRect at = button_->geometry();
    // For a size of 44 at scale 1.5 this is 66 + 2 = 68, the extra pixels leaving room for the
    // rounding and the soft edge.
    const int grown = int(std::ceil(button_->size_ * button_->scale_)) + 2;
    setGeometry(QRect(QPoint(at.center().x() - grown / 2, at.center().y() - grown / 2),
                      QSize(grown, grown)));
    setVisible(button_->isVisible() && button_->scale_ > 1.0);
    raise();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Puts the button's square in the middle of the halo, since paintDisc draws from the button's
    // own corner: 34 - 22 = 12 for a halo of 68 and a size of 44.
    p.translate(QRectF(rect()).center() - QPointF(button_->size_ / 2.0, button_->size_ / 2.0));
    button_->paintDisc(p);
  }

 private:
  ComposerButton* button_;
};

void ComposerButton::setScale(double scale) {
  if (scale_ == scale) return;
  scale_ = scale;
  // Made at the first growth and then kept. A button without a parent gets none and draws its
  // grown disc itself, cut off at its bounds.
  if (scale_ > 1.0 && halo_ == nullptr && parentWidget() != nullptr) halo_ = new Halo(this);
  if (halo_ != nullptr) halo_->follow();
  update();
}

bool ComposerButton::event(QEvent* event) {
  const bool handled = QAbstractButton::event(event);
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // As a sibling, the halo does not move or hide with the button by itself.
      if (halo_ != nullptr) halo_->follow();
      break;
    default:
      break;
  }
  return handled;
}

void ComposerButton::paintEvent(QPaintEvent*) {
  // Grown, the halo draws it.
  if (halo_ != nullptr && halo_->isVisible()) return;
  QPainter p(this);
  paintDisc(p);
}

void ComposerButton::paintDisc(QPainter& p) const {
  const Look look = lookOf(this);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF middle(size_ / 2.0, size_ / 2.0);
  // Scales about the middle rather than the corner: with size 44 and scale 1.5 the left edge goes
  // from 0 to 22 - 33 = -11.
  p.translate(middle);
  p.scale(scale_, scale_);
  p.translate(-middle);
  const QRectF disc = QRectF(0, 0, size_, size_).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor ink = look.colours().ink;
  if (filled_) {
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? look.appAccent : look.colours().line);
    p.drawEllipse(disc);
    ink = isEnabled() ? look.onAppAccent : look.colours().muted;
    if (isEnabled() && (isDown() || underMouse())) {
      QColor shade = look.onAppAccent;
      shade.setAlphaF(isDown() ? 0.16f : 0.08f);
      p.setBrush(shade);
      p.drawEllipse(disc);
    }
  } else {
    if (!isEnabled()) ink = look.colours().muted;
    if (isEnabled() && (isDown() || underMouse())) {
      QColor hover = look.colours().ink;
      hover.setAlphaF(isDown() ? 0.12f : 0.06f);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawEllipse(disc);
    }
  }
  // Centres the glyph, (44 - 24) / 2 = 10 for the composer's sizes; the scale above still applies,
  // so it grows with the disc.
  const double inset = (size_ - glyphSize_) / 2.0;
  const QRectF box(inset, inset, glyphSize_, glyphSize_);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (glyph_) {
    case ComposerGlyph::attach:
      paintGlyph(p, box, BubbleGlyph::clip, ink);
      break;
    case ComposerGlyph::microphone:
      paintGlyph(p, box, BubbleGlyph::microphone, ink);
      break;
    case ComposerGlyph::send:
    case ComposerGlyph::close:
      paintOwnGlyph(p, box, glyph_, ink, rtl);
      break;
  }
  p.restore();
}

}  // namespace mirelvoss

#include "moc_composer_buttons.cpp"
