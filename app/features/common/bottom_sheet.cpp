/*
 * Lays a dimming layer over an area of the window and runs one panel on it from opening to
 * closing. A subclass builds its panel and passes it to present(), which sizes the layer, calls
 * the subclass's placePanel() and takes the focus. Resizes of the area place the panel again at
 * once, while layout requests from a sheet's content go through schedulePlacement(). The ways out
 * for the user (barrier, Escape, handle) check dismissible_ and meet in dismiss(), which completes
 * closed() and leaves the deletion to the event loop.
 */
#include "app/features/common/bottom_sheet.h"

#include <functional>
#include <optional>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/theme_scope.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"

namespace mirelvoss {
namespace {

const QColor kLayerBarrier(0, 0, 0, 138);  // black at 54 %
constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;

// The sheet's surface: the panel colour with rounded top corners and the drag handle. A drag
// that starts on the handle reports how far down the pointer went.
class SheetBody : public QWidget {
 public:
  SheetBody(std::function<void(int)> dragged, std::function<void(int)> released)
      : dragged_(std::move(dragged)), released_(std::move(released)) {
    setObjectName("bottom-sheet-body");
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || event->position().y() >= BottomSheet::kHandleArea) {
      QWidget::mousePressEvent(event);
      return;
    }
    // Global coordinates are kept because the sheet moves under the pointer during the drag, which
    // would shift local ones.
    dragFrom_ = event->globalPosition().y();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Upward drags count as 0, so the sheet never rises above its resting place.
    if (dragFrom_) dragged_(std::max(0, int(event->globalPosition().y() - *dragFrom_)));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!dragFrom_) return;
    const int dy = std::max(0, int(event->globalPosition().y() - *dragFrom_));
    // The drag ends before the callback runs, since that may close the sheet.
    dragFrom_.reset();
    released_(dy);
  }

  void paintEvent(QPaintEvent*) override {
    const SurfaceColours& colours = lookOf(this).colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = BottomSheet::kRadius;
    const QRectF box(rect());
    QPainterPath shape;
    shape.moveTo(box.left(), box.bottom() + 1);
    shape.lineTo(box.left(), box.top() + r);
    // Qt counts angles counterclockwise, so a span of -90 from 180 runs clockwise from the left
    // edge to the top one.
    shape.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    shape.lineTo(box.right() - r, box.top());
    shape.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    shape.lineTo(box.right(), box.bottom() + 1);
    shape.closeSubpath();
    p.setPen(Qt::NoPen);
    p.fillPath(shape, colours.panel);
    QColor handle = colours.muted;
    handle.setAlphaF(0.4f);
    p.setBrush(handle);
    const QRectF grip((width() - kHandleWidth) / 2.0,
                      (BottomSheet::kHandleArea - kHandleHeight) / 2.0, kHandleWidth,
                      kHandleHeight);
    p.drawRoundedRect(grip, kHandleHeight / 2.0, kHandleHeight / 2.0);
  }

 private:
  std::function<void(int)> dragged_;
  std::function<void(int)> released_;
  std::optional<double> dragFrom_;
};

}  // namespace

// ---- ModalLayer ----

ModalLayer::ModalLayer(QWidget* context, const QString& barrierLabel)
    : QWidget(areaFor(context)), closed_(done_.future()) {
  setObjectName("modal-layer");
  setAccessibleName(barrierLabel);
  setFocusPolicy(Qt::StrongFocus);
  // Noted before present() moves the focus into the layer. The QPointer turns null if that widget
  // dies while the layer is open.
  focusBefore_ = QApplication::focusWidget();
  parentWidget()->installEventFilter(this);
}

ModalLayer::~ModalLayer() {
  // Covers a layer destroyed without dismiss(), for instance along with its parent, so that
  // whoever awaits closed() is not left waiting.
  done_.complete();
}

QWidget* ModalLayer::areaFor(const QWidget* context) {
  if (Toasts* host = Toasts::maybeOf(context)) return host;
  return context->window();
}

ModalLayer* ModalLayer::of(const QWidget* inside) {
  // The search starts at the parent, so a layer passed in yields the layer around it, not itself.
  for (QWidget* w = inside ? inside->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* layer = qobject_cast<ModalLayer*>(w)) return layer;
  }
  return nullptr;
}

void ModalLayer::present(QWidget* panel) {
  panel_ = panel;
  panel_->setParent(this);
  // The layer needs its size before placePanel(), which works within it. The panel is shown
  // explicitly because setParent() hides a widget.
  setGeometry(parentWidget()->rect());
  placePanel();
  panel_->show();
  show();
  raise();
  // A toast shown before the layer opened still floats above it.
  if (Toasts* host = qobject_cast<Toasts*>(parentWidget()); host && host->pill()) {
    host->pill()->raise();
  }
  setFocus(Qt::PopupFocusReason);
}

void ModalLayer::dismiss() {
  if (closing_) return;
  // Set before anything else, because hiding and moving the focus can run other code that calls
  // dismiss() again.
  closing_ = true;
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  hide();
  if (focusBefore_) focusBefore_->setFocus(Qt::PopupFocusReason);
  done_.complete();
  // Deferred, because dismiss() is often called from an event handler of the layer or of a widget
  // inside it, which must still return.
  deleteLater();
}

void ModalLayer::schedulePlacement() {
  if (placementScheduled_ || closing_) return;
  placementScheduled_ = true;
  // Requests made before the timer fires share one placement. With the layer as its context, the
  // timer does not fire once the layer is gone.
  QTimer::singleShot(0, this, [this] {
    placementScheduled_ = false;
    if (!closing_) placePanel();
  });
}

void ModalLayer::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), kLayerBarrier);
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
  // Without a panel the whole layer counts as barrier. A press there ends here even when the layer
  // may not be dismissed, so the page below does not get it.
  if (!panel_ || !panel_->geometry().contains(event->position().toPoint())) {
    if (dismissible_) dismiss();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ModalLayer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (dismissible_) dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    if (panel_) placePanel();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- BottomSheet ----

BottomSheet* BottomSheet::open(QWidget* context, QWidget* content, int maxWidth) {
  return new BottomSheet(context, content, maxWidth);
}

BottomSheet::BottomSheet(QWidget* context, QWidget* content, int maxWidth)
    : ModalLayer(context, QString()),
      content_(content),
      scroll_(new QScrollArea),
      maxWidth_(maxWidth) {
  setObjectName("bottom-sheet");
  // Dragged down by its handle the sheet follows; let go past a third of its height, it closes.
  auto* body = new SheetBody(
      [this](int dy) {
        // Back to the resting place first: dy is measured from the start of the drag, and adding
        // it to an already moved panel would pile up the offsets.
        placePanel();
        panel()->move(panel()->x(), panel()->y() + dy);
      },
      [this](int dy) {
        // For a sheet 600 high, a drag of 201 closes it and one of 200 lets it spring back, as
        // does any drag while it is not dismissible.
        if (dy > panel()->height() / 3 && dismissible()) {
          dismiss();
        } else {
          placePanel();
        }
      });
  auto* column = new QVBoxLayout(body);
  // The top margin keeps the scroll area off the handle strip, so presses there reach SheetBody.
  column->setContentsMargins(0, kHandleArea, 0, 0);
  column->setSpacing(0);
  scroll_->setObjectName("bottom-sheet-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  thinScrollBar(scroll_);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  scroll_->setWidget(content_);
  // The sheet's own surface shows through (setWidget makes the content fill itself).
  content_->setAutoFillBackground(false);
  column->addWidget(scroll_);
  // A content that changes what it shows asks for a new height.
  content_->installEventFilter(this);
  // Comes last: present() calls placePanel(), which measures the content, and the drag callbacks
  // above rely on the panel it sets.
  present(new ToastClearance(body));
}

void BottomSheet::placePanel() {
  // In an area of 1000 by 700, content 300 high gives a sheet 640 wide and 336 high at (180, 364).
  // Content 900 high would need 936, so the sheet stops at 700 and the rest scrolls.
  const int w = std::min(width(), maxWidth_);
  const int inner =
      content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
  const int h = std::min(height(), kHandleArea + std::max(inner, 0));
  panel()->setGeometry((width() - w) / 2, height() - h, w, h);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
  // Placing is put off because it resizes the content, which is still handling its own layout
  // request here.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) schedulePlacement();
  return ModalLayer::eventFilter(watched, event);
}

}  // namespace mirelvoss

#include "moc_bottom_sheet.cpp"
