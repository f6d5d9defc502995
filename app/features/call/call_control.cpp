/*
 * Draws the round call button with its label and the round face, and decides which clicks on the
 * button count. The constructor connects the click once and leaves the rest to set(), which
 * replaces icon, label, action, colours and toggle state together; later updates go the same way.
 * Whether an action is present decides whether the button is enabled, and painting dims a disabled
 * one. The face is display only and lets the mouse through.
 */
#include "app/features/call/call_control.h"

#include <algorithm>

#include <QPainter>

#include "app/features/common/look.h"

namespace mirelvoss {

namespace {
constexpr double kDisabledOpacity = 0.45;
constexpr int kLabelGap = 6;
constexpr int kLabelPx = 12;
}  // namespace

CallControl::CallControl(CallIcon icon, const QString& label, std::function<void()> action,
                         QColor fill, QColor iconColour, int diameter, std::optional<bool> toggled,
                         QWidget* parent)
    : QAbstractButton(parent), icon_(icon), diameter_(diameter) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A copy: what it runs may give this control a new action.
    if (std::function<void()> action = action_) action();
  });
  set(icon, label, std::move(action), fill, iconColour, toggled);
}

void CallControl::set(CallIcon icon, const QString& label, std::function<void()> action,
                      QColor fill, QColor iconColour, std::optional<bool> toggled) {
  icon_ = icon;
  label_ = label;
  action_ = std::move(action);
  fill_ = fill;
  iconColour_ = iconColour;
  setEnabled(bool(action_));
  setAccessibleName(label);
  setCheckable(toggled.has_value());
  // setChecked() emits toggled(), not clicked(), so updating the state doesn't run the action.
  if (toggled) setChecked(*toggled);
  update();
}

QSize CallControl::sizeHint() const {
  QFont font = this->font();
  // The largest label size paintEvent() uses: 12 * 13 / 10 is 15 in whole numbers. Measuring with
  // it leaves enough height for smaller labels too.
  font.setPixelSize(kLabelPx * 13 / 10);
  // Room for the tallest script's line (Arabic and Devanagari reach lower than Latin).
  return {diameter_ + 8, diameter_ + kLabelGap + QFontMetrics(font).height() + 6};
}

QSize CallControl::minimumSizeHint() const {
  return {diameter_, sizeHint().height()};
}

QRectF CallControl::disc() const {
  return QRectF((width() - diameter_) / 2.0, 0, diameter_, diameter_);
}

// Inside the disc or anywhere below it, where the label is; the corners beside the disc don't
// count. For a 56 px disc the limit is 56 * 56 / 4 = 784, so a point 20 right of and 20 above the
// centre, at 800, misses.
bool CallControl::hitButton(const QPoint& pos) const {
  const QRectF d = disc();
  const QPointF c = d.center();
  const double dx = pos.x() - c.x();
  const double dy = pos.y() - c.y();
  return dx * dx + dy * dy <= d.width() * d.width() / 4 || pos.y() > d.bottom();
}

void CallControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const QRectF d = disc();
  QColor fill = fill_;
  if (isDown()) fill = fill.lighter(130);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(d);
  const double side = diameter_ * 0.45;
  paintCallIcon(p, icon_, QRectF(d.center().x() - side / 2, d.center().y() - side / 2, side, side),
                iconColour_);
  // Clamped to 12..15 px: 10 becomes 12, 14 stays, 20 becomes 15. A font sized in points reports
  // -1 and gets 12.
  QFont font = this->font();
  // The label's text scaling stops at 1.3 so a row of controls stays one line.
  font.setPixelSize(std::min(kLabelPx * 13 / 10, std::max(kLabelPx, font.pixelSize())));
  p.setFont(font);
  p.setPen(QColor(255, 255, 255, 230));
  const QRectF labelBox(0, d.bottom() + kLabelGap, width(), height() - d.bottom() - kLabelGap);
  p.drawText(labelBox, Qt::AlignHCenter | Qt::AlignTop,
             p.fontMetrics().elidedText(label_, Qt::ElideRight, width()));
}

CallFace::CallFace(const QString& name, int diameter, bool anonymous, QWidget* parent)
    : QWidget(parent), name_(name), diameter_(diameter), anonymous_(anonymous) {
  setFixedSize(diameter, diameter);
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CallFace::setName(const QString& name) {
  name_ = name;
  update();
}

QString CallFace::letter() const {
  return anonymous_ ? QString() : Avatar::letterOf(name_);
}

void CallFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half of the 2 px ring falls outside the ellipse's outline, so the 1 px inset keeps it from
  // being cut off at the widget's edge.
  const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setBrush(QColor(0x1E, 0x22, 0x2B));
  p.setPen(QPen(QColor(255, 255, 255, 46), 2));
  p.drawEllipse(circle);
  if (anonymous_) {
    const double half = diameter_ / 2.0;
    paintCallIcon(
        p, CallIcon::person,
        QRectF(circle.center().x() - half / 2, circle.center().y() - half / 2, half, half),
        QColor(255, 255, 255, 210));
    return;
  }
  QFont font = this->font();
  // Qt wants a pixel size above 0, hence the lower limit of 1; a 96 px face gets a 40 px letter.
  font.setPixelSize(std::max(1, int(diameter_ * 0.42)));
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(circle, Qt::AlignCenter, letter());
}

}  // namespace mirelvoss

#include "moc_call_control.cpp"
