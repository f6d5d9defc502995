/*
 * Shows one short text at a time over the lower part of a host widget and keeps it clear of
 * registered bottom elements. showToast fills a Pill, which wraps and sizes itself, then the host
 * derives a bottom offset from the clearances that count and moves the pill there. Resizes, window
 * repaints and clearance moves all end in one zero-delay placement check, so a burst of them costs
 * a single pass. Clearances find their host by walking up their parents and register themselves;
 * both sides hold guarded pointers, since either can be destroyed first.
 */
#include "app/features/common/toast.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/page_stack.h"
#include "app/core/theme/theme_scope.h"

namespace mirelvoss {
namespace {

constexpr double kPadX = 14;
constexpr double kPadY = 8;
constexpr double kTextSize = 14;
constexpr double kLineHeight = 1.35;
constexpr double kWrapRadius = 16;

// Whether a clearance counts now: on screen, laid out, in a page that shows.
bool counts(const ToastClearance* clearance) {
  if (!clearance || !clearance->isVisible()) return false;
  if (clearance->width() <= 0 || clearance->height() <= 0) return false;
  // Every page around it, up to the root, must be in its stack, not leaving and not covered.
  const QWidget* w = clearance;
  while (const QWidget* page = PageStack::pageOf(w)) {
    const PageStack* stack = PageStack::stackOf(page);
    if (!stack->pages().contains(const_cast<QWidget*>(page)) || stack->isPopping(page) ||
        stack->isCovered(page)) {
      return false;
    }
    // Going on from the stack itself finds the page around it when stacks are nested. A clearance
    // outside any page skips the loop and counts.
    w = stack;
  }
  return true;
}

}  // namespace

// The drawn toast: a stadium (or rounded box with wrap) holding at most two lines, or all
// of them with wrap.
class Pill : public QWidget {
 public:
  Pill(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
    followLook(this, [this](const AppTheme& theme) {
      setFont(theme.font);
      relayout(maxWidth_);
    });
  }

  void setContent(const QString& text, bool wrap, const QString& key) {
    text_ = text;
    wrap_ = wrap;
    setObjectName(key.isEmpty() ? QStringLiteral("toast") : key);
    setAccessibleName(text);
    // Uses the last known width; place() lays the text out again for the host's current one.
    relayout(maxWidth_);
    // Sent after the name is set, because the name is what a screen reader reads out for the
    // alert.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }

  QString text() const { return text_; }
  // The text as drawn, one entry per line.
  QStringList lines() const { return lines_; }

  // Lays the text out for a line at most maxWidth wide; returns the pill's size.
  QSize relayout(double maxWidth) {
    maxWidth_ = maxWidth;
    const QFont font = pillFont();
    // Kept at 1 or more: maxWidth_ starts at 0, and setContent lays out with it before the host
    // has placed the pill.
    const double textWidth = std::max(1.0, maxWidth - 2 * kPadX);
    QTextLayout layout(text_, font);
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    double widest = 0;
    QList<QTextLine> made;
    // All lines are made before any is used, since the cut below depends on whether there are more
    // than two.
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(textWidth);
      made.append(line);
    }
    layout.endLayout();
    const QFontMetricsF metrics(font);
    for (int i = 0; i < made.size(); ++i) {
      QString part = text_.mid(made[i].textStart(), made[i].textLength());
      // With three or more lines and no wrap, the second takes the whole rest of the text,
      // flattened to single spaces and cut with an ellipsis. Exactly two lines stay as they are.
      if (!wrap_ && i == 1 && made.size() > 2) {
        part = metrics.elidedText(text_.mid(made[i].textStart()).simplified(), Qt::ElideRight,
                                  textWidth);
        lines.append(part);
        widest = std::max(widest, metrics.horizontalAdvance(part));
        break;
      }
      // A line's range includes the space it was broken at, which would push the centred text off
      // its centre.
      part = part.trimmed();
      lines.append(part);
      widest = std::max(widest, made[i].naturalTextWidth());
    }
    lines_ = lines;
    const double lineHeight = kTextSize * kLineHeight;
    // With maxWidth 352 and a widest line of 100.2 the pill is 100.2 + 28 = 128.2, so 129 wide;
    // one line is 18.9 + 16 = 34.9, so 35 high, and two are 54.
    const int w = int(std::ceil(std::min(maxWidth, widest + 2 * kPadX)));
    const int h = int(std::ceil(lines.size() * lineHeight + 2 * kPadY));
    resize(w, h);
    update();
    return {w, h};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height gives round ends for one or two lines; a wrapped text can grow tall, so its
    // corners stay fixed.
    const double radius = wrap_ ? kWrapRadius : box.height() / 2;
    // A soft shadow stands in for the elevation.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawRoundedRect(box.translated(0, 1), radius, radius);
    painter.setBrush(look.appAccent);
    painter.drawRoundedRect(box, radius, radius);
    painter.setPen(look.onAppAccent);
    painter.setFont(pillFont());
    const double lineHeight = kTextSize * kLineHeight;
    for (int i = 0; i < lines_.size(); ++i) {
      const QRectF lineBox(kPadX, kPadY + i * lineHeight, width() - 2 * kPadX, lineHeight);
      painter.drawText(lineBox, Qt::AlignCenter, lines_[i]);
    }
  }

 private:
  // Shared by relayout and paintEvent, so the widths measured are those drawn.
  QFont pillFont() const {
    QFont f = font();
    f.setPixelSize(int(kTextSize));
    f.setWeight(QFont::DemiBold);
    return f;
  }

  QString text_;
  bool wrap_ = false;
  double maxWidth_ = 0;
  QStringList lines_;
};

double toastBottomOffset(double bottomInset, double hostHeight, const QList<double>& tops) {
  // In a host 800 high with no inset, a clearance top at 720 gives 800 - 720 + 12 = 92. One at 790
  // gives 22, so the margin of 24 wins, as it does with no clearances.
  double offset = bottomInset + kToastMargin;
  for (double top : tops) offset = std::max(offset, hostHeight - top + kToastClearanceGap);
  return offset;
}

Toasts::Toasts(QWidget* child, QWidget* parent, Clock& clock) : QWidget(parent), clock_(clock) {
  setObjectName("toasts");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

Toasts::~Toasts() {
  // Clearances below this host are destroyed after it; they must not call back into it.
  for (const QPointer<ToastClearance>& clearance : clearances_) {
    if (clearance) clearance->host_ = nullptr;
  }
  if (watchedWindow_ && watchedWindow_ != this) watchedWindow_->removeEventFilter(this);
}

Toasts* Toasts::maybeOf(const QWidget* widget) {
  // Starts at the parent, so a Toasts passed in finds an outer host and not itself.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<Toasts*>(w)) return host;
  }
  return nullptr;
}

void Toasts::showToast(const QString& text, std::int64_t durationMs, const QString& key,
                       bool wrap) {
  hideTimer_ = clock_.singleShot(durationMs, [this] { hideToast(); });
  // A pill still on show is reused for the new text; after hideToast a fresh one is made, as the
  // old one is waiting to be deleted.
  if (!pill_) pill_ = new Pill(this);
  pill_->setContent(text, wrap, key);
  // Placed directly and not through schedulePlacement, so the pill is in position before it is
  // first shown. place() reads bottomOffset_, hence this order.
  bottomOffset_ = placement();
  place();
  pill_->show();
  pill_->raise();
  // The window is looked up on each toast because the host may have been put into another one
  // since the last.
  if (window() != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
}

void Toasts::hideToast() {
  hideTimer_ = {};
  if (!pill_) return;
  // Deletion waits for the event loop, so the pill is also hidden and forgotten at once.
  pill_->deleteLater();
  pill_->hide();
  pill_ = nullptr;
}

QWidget* Toasts::pill() const {
  return pill_;
}

QStringList Toasts::pillLines() const {
  return pill_ ? pill_->lines() : QStringList();
}

void Toasts::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedulePlacement();
}

bool Toasts::eventFilter(QObject* watched, QEvent* event) {
  // After the window has drawn a frame (something moved, a page slid), check the place.
  if (watched == watchedWindow_ && event->type() == QEvent::UpdateRequest) schedulePlacement();
  const bool clearanceMoved = event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                              event->type() == QEvent::Show || event->type() == QEvent::Hide;
  // The window's own moves are left out; a change of the host's size arrives through resizeEvent.
  if (clearanceMoved && watched != watchedWindow_) schedulePlacement();
  return false;
}

void Toasts::addClearance(ToastClearance* clearance) {
  clearances_.append(clearance);
  clearance->installEventFilter(this);
  schedulePlacement();
}

void Toasts::removeClearance(ToastClearance* clearance) {
  // Also runs from the clearance's destructor, where the guarded pointers still compare equal to
  // it: they are cleared later, in the base class destructors.
  clearances_.removeAll(clearance);
  clearance->removeEventFilter(this);
  schedulePlacement();
}

void Toasts::schedulePlacement() {
  if (!pill_ || placementScheduled_) return;
  placementScheduled_ = true;
  // Runs once the current events are handled, when layouts have had a chance to settle. With this
  // as context the call is dropped if the host is destroyed first.
  QTimer::singleShot(0, this, [this] {
    placementScheduled_ = false;
    if (!pill_) return;
    const double next = placement();
    // Moving the pill repaints the window, which schedules another check; acting only on a change
    // ends that circle.
    if (next != bottomOffset_) {
      bottomOffset_ = next;
      place();
    } else if (pill_->width() > width() * kToastMaxWidth + 1) {
      // Same offset, but the host has become narrower. The pixel of slack covers the rounding up
      // in relayout: a host 401 wide allows 352.88, and the pill may be 353.
      place();
    }
  });
}

double Toasts::placement() const {
  // A desktop window has no on-screen keyboard and no safe area below.
  constexpr double kBottomInset = 0;
  QList<double> tops;
  for (const QPointer<ToastClearance>& clearance : clearances_) {
    if (!counts(clearance)) continue;
    // mapTo needs the host to be an ancestor of the clearance, which is how registerWithHost found
    // it.
    tops.append(clearance->mapTo(this, QPoint(0, 0)).y());
  }
  return toastBottomOffset(kBottomInset, height(), tops);
}

void Toasts::place() {
  if (!pill_) return;
  const QSize size = pill_->relayout(width() * kToastMaxWidth);
  // In a host of 400 by 600 with offset 24, a pill of 129 by 35 goes to x = 135 and y = 576 - 35 =
  // 541.
  const int x = (width() - size.width()) / 2;
  const int y = int(std::lround(height() - bottomOffset_)) - size.height();
  pill_->move(x, y);
}

ToastClearance::ToastClearance(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("toast-clearance");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  registerWithHost();
}

ToastClearance::~ToastClearance() {
  if (host_) host_->removeClearance(this);
}

bool ToastClearance::event(QEvent* event) {
  // ParentChange reaches only the widget that is itself moved. When a larger piece holding this
  // one is attached to a host, Show is the chance to find it.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) registerWithHost();
  return QWidget::event(event);
}

void ToastClearance::registerWithHost() {
  Toasts* host = Toasts::maybeOf(this);
  // Repeated Show events end here, so a clearance is not listed twice with the same host.
  if (host == host_) return;
  if (host_) host_->removeClearance(this);
  host_ = host;
  if (host_) host_->addClearance(this);
}

void toast(const QWidget* context, const QString& text, std::int64_t durationMs, bool wrap) {
  if (Toasts* host = Toasts::maybeOf(context)) host->showToast(text, durationMs, {}, wrap);
}

void hideToast(const QWidget* context) {
  if (Toasts* host = Toasts::maybeOf(context)) host->hideToast();
}

}  // namespace mirelvoss

#include "moc_toast.cpp"
