/*
 * Paints the disc, its arrow and the count badge inside one square widget that is larger than the
 * disc, so the badge can stand out over the corner. A new count or locale goes through describe()
 * for the spoken and tooltip texts and through update() for the picture. Disc and badge both
 * follow the layout direction and must mirror together.
 */
#include "app/features/chat/thread/jump_button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"

namespace mirelvoss {
namespace {

constexpr int kBadgeHeight = 18;
constexpr int kBadgeTextSize = 11;
constexpr int kBadgeRoom = 8;  // above the disc, for the badge

}  // namespace

JumpButton::JumpButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("thread-jump");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // Makes Qt repaint on enter and leave, which the underMouse() tint in paintEvent relies on.
  setAttribute(Qt::WA_Hover);
  resize(sizeHint());
  followLook(this, [this](const AppTheme&) { update(); });
  describe();
}

void JumpButton::setCount(int count) {
  if (count == count_) return;
  count_ = count;
  describe();
  update();
}

QSize JumpButton::sizeHint() const {
  // Room for the badge above and beside the disc.
  return {kSize + kBadgeRoom, kSize + kBadgeRoom};
}

// The count goes only into the accessible description, so the button's name stays the same; at 0
// the description is cleared.
void JumpButton::describe() {
  const QLocale here = locale();
  setToolTip(t(here, "chat.jumpToBottom"));
  setAccessibleName(t(here, "chat.jumpToBottom"));
  setAccessibleDescription(count_ > 0 ? t(here, "chat.newCount", {{"count", count_}}) : QString());
}

void JumpButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LayoutDirectionChange) {
    describe();
    update();
  }
}

// At least as wide as high, so one digit sits in a circle; digits 21 px wide give a badge of 31.
// Left to right, an 18 px badge in the 48 px widget starts at x = 30.
QRectF JumpButton::badgeRect() const {
  QFont font = this->font();
  font.setPixelSize(kBadgeTextSize);
  font.setWeight(QFont::Bold);
  const QString digits = QString::number(count_);
  const double w =
      std::max<double>(kBadgeHeight, QFontMetrics(font).horizontalAdvance(digits) + 10);
  // On the disc's upper end corner.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const double x = rtl ? 0 : width() - w;
  return {x, 0, w, double(kBadgeHeight)};
}

void JumpButton::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  const SurfaceColours& colours = look.colours();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The free strip lies on top and at the end side: the disc spans x 0 to 40 left to right, and 8
  // to 48 right to left.
  const QRectF disc(rtl ? kBadgeRoom : 0, kBadgeRoom, kSize, kSize);
  // A faint shadow under the disc lifts it off the messages.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(disc.translated(0, 1.5));
  p.setBrush(colours.panel);
  p.setPen(QPen(colours.line, 1));
  // A pen is centred on its path, so the half pixel inset keeps the 1 px outline within the disc.
  p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
  if (underMouse() || isDown()) {
    QColor hover = colours.ink;
    hover.setAlphaF(isDown() ? 0.12f : 0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawEllipse(disc);
  }
  // The down arrow.
  const QPointF c = disc.center();
  QPainterPath arrow;
  arrow.moveTo(c.x(), c.y() - 7);
  arrow.lineTo(c.x(), c.y() + 7);
  arrow.moveTo(c.x() - 6, c.y() + 1);
  arrow.lineTo(c.x(), c.y() + 7);
  arrow.lineTo(c.x() + 6, c.y() + 1);
  p.setPen(QPen(colours.ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(arrow);

  if (count_ <= 0) return;
  const QRectF badge = badgeRect();
  p.setPen(Qt::NoPen);
  p.setBrush(look.appAccent);
  p.drawRoundedRect(badge, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
  // Must match the font badgeRect() measures with, or the digits no longer fit the width found
  // there.
  QFont font = this->font();
  font.setPixelSize(kBadgeTextSize);
  font.setWeight(QFont::Bold);
  p.setFont(font);
  p.setPen(look.onAppAccent);
  // Digits as they are, in ASCII.
  p.drawText(badge, Qt::AlignCenter, QString::number(count_));
}

}  // namespace mirelvoss

#include "moc_jump_button.cpp"
