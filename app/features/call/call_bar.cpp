/*
 * Paints the strip for a minimized call and turns a click into restore() on the call store.
 * setView() copies the view, builds the label from it and the clock, and stores it as the button's
 * text, which sizeHint() and paintEvent() then read. A one-second ticker, running only while the
 * strip is shown, feeds the same view back through setView() so the running time advances.
 */
#include "app/features/call/call_bar.h"

#include <QPainter>

#include "app/core/i18n/t.h"
#include "app/features/common/call_icons.h"
#include "app/features/call/call_texts.h"

namespace mirelvoss {
namespace {

const QColor kCallBarGreen(0x0A, 0xA4, 0x83);
constexpr int kCallBarIcon = 18;
constexpr int kCallBarGap = 10;
constexpr int kCallBarText = 14;

}  // namespace

CallBar::CallBar(std::shared_ptr<CallStore> store, Clock& clock, int topInset, QWidget* parent)
    : QAbstractButton(parent), store_(std::move(store)), clock_(clock), topInset_(topInset) {
  setObjectName("call-bar");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { store_->restore(); });
}

void CallBar::setView(const CallView& view) {
  view_ = view;
  const QString text = label();
  setText(text);
  setAccessibleName(text + QStringLiteral(", ") + t(locale(), "call.return"));
  update();
}

QString CallBar::label() const {
  const QLocale here = locale();
  // Incoming wins over everything; the elapsed time is worked out only once answeredAt is known to
  // be set.
  if (view_.phase == CallPhase::incoming) return t(here, "call.incoming");
  if (!view_.answeredAt) return t(here, "call.ongoing");
  const std::int64_t elapsed = callElapsedMs(view_, clock_.now());
  return t(here, "call.ongoingFor", {{"length", callClock(elapsed)}});
}

void CallBar::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // A second show event must not start a second ticker.
  if (!ticker_.isActive()) ticker_ = clock_.periodic(1000, [this] { tick(); });
}

void CallBar::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  ticker_.cancel();
}

void CallBar::tick() {
  // Only an answered call has a time that moves.
  if (!view_.answeredAt) return;
  store_->noticeStop();
  setView(view_);
}

QFont CallBar::labelFont() const {
  QFont f = font();
  f.setPixelSize(kCallBarText);
  f.setWeight(QFont::DemiBold);
  return f;
}

QSize CallBar::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  const int line = std::max(kCallBarIcon, metrics.height());
  // Side margins, icon and the two gaps take 16 * 2 + 18 + 10 * 2 = 70 px before the two texts.
  return {kSide * 2 + kCallBarIcon + kCallBarGap * 2 + metrics.horizontalAdvance(text()) +
              metrics.horizontalAdvance(t(locale(), "call.return")),
          topInset_ + kPadding + line + kPadding};
}

QSize CallBar::minimumSizeHint() const {
  // No minimum width: in a narrow window paintEvent() shortens the label instead of the label
  // holding the window open.
  return {0, sizeHint().height()};
}

void CallBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kCallBarGreen);
  const QRect inner = rect().adjusted(kSide, topInset_ + kPadding, -kSide, -kPadding);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QFont f = labelFont();
  const QFontMetrics metrics(f);

  // The icon at the start, "Return" at the end, the label between them.
  const int iconTop = inner.top() + (inner.height() - kCallBarIcon) / 2;
  // QRect::right() is left + width - 1, hence the + 1: with inner.right() at 383 the 18 px icon
  // starts at 366 and ends at 383.
  const QRect icon(rtl ? inner.right() - kCallBarIcon + 1 : inner.left(), iconTop, kCallBarIcon,
                   kCallBarIcon);
  paintCallIcon(p, CallIcon::phone, icon, Qt::white);

  QFont underlined = f;
  underlined.setUnderline(true);
  const QString back = t(locale(), "call.return");
  const int backWidth = QFontMetrics(underlined).horizontalAdvance(back);
  const QRect backBox(rtl ? inner.left() : inner.right() - backWidth + 1, inner.top(), backWidth,
                      inner.height());
  p.setPen(Qt::white);
  p.setFont(underlined);
  p.drawText(backBox, Qt::AlignVCenter | Qt::AlignHCenter, back);

  // What remains for the label, never below 0: 368 px inside with a 60 px "Return" leaves 368 - 18
  // - 60 - 20 = 270.
  const int labelWidth = std::max(0, inner.width() - kCallBarIcon - backWidth - 2 * kCallBarGap);
  const QRect labelBox(rtl ? backBox.right() + 1 + kCallBarGap : icon.right() + 1 + kCallBarGap,
                       inner.top(), labelWidth, inner.height());
  // AlignAbsolute keeps the side chosen here from being mirrored again in a right-to-left layout.
  p.setFont(f);
  p.drawText(labelBox,
             Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
             metrics.elidedText(text(), Qt::ElideRight, labelWidth));
}

}  // namespace mirelvoss

#include "moc_call_bar.cpp"
