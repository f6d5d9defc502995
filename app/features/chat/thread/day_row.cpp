/*
 * Paints a day's label into a pill and takes the row's height from the font alone, so that height
 * can be known before any row is built; a new label or look only repaints.
 */
#include "app/features/chat/thread/day_row.h"

#include <QPainter>

#include "app/core/theme/theme_scope.h"

namespace mirelvoss {
namespace {

constexpr int kDayTextSize = 12;
constexpr int kDayAbove = 12;
constexpr int kDayBelow = 4;
constexpr int kDayPadX = 12;
constexpr int kDayPadY = 4;

QFont dayFont(const QWidget* context) {
  QFont font = context->font();
  font.setPixelSize(kDayTextSize);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

DayRow::DayRow(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
  setObjectName("day-row");
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(label_);
  followLook(this, [this](const AppTheme&) { update(); });
}

void DayRow::setLabel(const QString& label) {
  // An equal label stops here, so handing the row its label again costs no repaint.
  if (label == label_) return;
  label_ = label;
  setAccessibleName(label_);
  update();
}

// Adds up the parts paintEvent lays out: with a 15 px font height it is 12 + 15 + 8 + 4 = 39. A
// change to either must be made in both.
int DayRow::rowHeight(const QWidget* context) {
  return kDayAbove + QFontMetrics(dayFont(context)).height() + 2 * kDayPadY + kDayBelow;
}

QSize DayRow::sizeHint() const {
  return {width() > 0 ? width() : 200, rowHeight(this)};
}

void DayRow::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFont font = dayFont(this);
  const QFontMetrics metrics(font);
  const int pillHeight = metrics.height() + 2 * kDayPadY;
  // Capped at the row's width, so a long label cannot push the pill's left edge below zero.
  const int pillWidth = std::min(metrics.horizontalAdvance(label_) + 2 * kDayPadX, width());
  const QRectF pill((width() - pillWidth) / 2.0, kDayAbove, pillWidth, pillHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look.colours().line);
  painter.drawRoundedRect(pill, pillHeight / 2.0, pillHeight / 2.0);
  painter.setFont(font);
  painter.setPen(look.colours().muted);
  painter.drawText(pill, Qt::AlignCenter, label_);
}

}  // namespace mirelvoss

#include "moc_day_row.cpp"
