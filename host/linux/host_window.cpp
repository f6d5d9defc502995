/*
 * A frameless window that handles its own resizing, moving and caption buttons, and leaves it to
 * the host whether a close hides or ends it. Qt events are translated and handed to host_, which
 * acts back on the window through Port. Pointer events are caught on the QWindow by an event
 * filter, ahead of the widgets, and mouseEvent() decides which of them go no further. end() clears
 * exists_ once, and the pointer, close, state, size and visibility handlers check it before they
 * call the host.
 */
#include "host/linux/host_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace mirelvoss::host {

// The window as the host's rules see it.
class HostWindow::Port : public WindowPort {
 public:
  explicit Port(HostWindow& w) : w_(w) {}

  bool exists() const override { return w_.exists_; }
  bool isVisible() const override { return w_.isVisible(); }
  bool isMinimized() const override { return w_.isMinimized(); }
  bool isMaximized() const override { return w_.isMaximized(); }
  bool isForeground() const override { return w_.isActiveWindow(); }
  // This desktop does not tell the program that its window is on another workspace.
  bool isCloaked() const override { return false; }

  void showNormal() override { w_.showNormal(); }
  // Clears only the minimized bit, so a window minimized while maximized comes back maximized.
  void show(bool restore) override {
    if (restore) w_.setWindowState(w_.windowState() & ~Qt::WindowMinimized);
    w_.show();
  }
  void bringToForeground() override {
    w_.raise();
    w_.activateWindow();
  }
  void hide() override { w_.hide(); }
  void destroy() override { w_.end(); }

  // Queued calls run after the current event is done, and Qt drops them if the window is destroyed
  // first.
  void postMinimize() override {
    QMetaObject::invokeMethod(
        &w_, [w = &w_] { w->showMinimized(); }, Qt::QueuedConnection);
  }
  // The state is read when the call runs, not when it is posted, so two posts in a row toggle
  // there and back.
  void postToggleMaximize() override {
    QMetaObject::invokeMethod(
        &w_, [w = &w_] { w->isMaximized() ? w->showNormal() : w->showMaximized(); },
        Qt::QueuedConnection);
  }
  void postClose() override {
    QMetaObject::invokeMethod(
        &w_, [w = &w_] { w->close(); }, Qt::QueuedConnection);
  }

  // The smallest size depends on the title bar's height, so a new layout sets it again. The scale
  // is 1.0 because Qt's widget sizes are already device-independent.
  void titleBarChanged(const TitleBarLayout& layout) override {
    const ClientSize least = minimumClientSize(1.0, layout.height);
    w_.setMinimumSize(least.width, least.height);
  }
  // The application draws the whole frame here; there is no system caption to recolour.
  void setDarkOverride(bool) override {}

  // No desktop here can keep a window out of screen captures: only "off" is true.
  bool hasTopLevel() const override { return w_.exists_; }
  bool setDisplayAffinity(std::uint32_t affinity) override { return affinity == kAffinityNone; }
  std::optional<std::uint32_t> displayAffinity() const override { return kAffinityNone; }

 private:
  HostWindow& w_;
};

QRect firstPlacement(const QRect& available, const QSize& least) {
  constexpr int kMargin = 10;
  const QSize room = available.size() - QSize(2 * kMargin, 2 * kMargin);
  // The minimum wins over the room, so on a small screen the window may stick out to the right or
  // below. An 800x600 area at (0, 0) with a minimum of 900x500 has room for 780x580, which gives a
  // size of 900x580 at (0, 10).
  const QSize size = QSize(1280, 720).boundedTo(room).expandedTo(least);
  // In from the right and bottom edges as far as needed, never past the left and top ones.
  const int x = std::max(available.left(),
                         std::min(available.left() + kMargin, available.right() + 1 - size.width()));
  // bottom() is top + height - 1, hence the + 1.
  const int y = std::max(available.top(),
                         std::min(available.top() + kMargin, available.bottom() + 1 - size.height()));
  return {QPoint(x, y), size};
}

HostWindow::HostWindow(engine::EngineView* view, QWidget* parent)
    : QWidget(parent), view_(view), port_(std::make_unique<Port>(*this)) {
  setObjectName("host-window");
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowFlag(Qt::FramelessWindowHint);
  setAcceptDrops(true);
  const ClientSize least = minimumClientSize(1.0, kDefaultTitleBarHeight);
  setMinimumSize(least.width, least.height);
  const QScreen* screen = QGuiApplication::primaryScreen();
  setGeometry(firstPlacement(screen ? screen->availableGeometry() : QRect(0, 0, 1300, 740),
                             minimumSize()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (view) layout->addWidget(view);
  // Every pointer event of the window passes here before any widget sees it.
  create();
  // windowHandle() is null until create() has made the native window, so the filter can only go on
  // after it.
  windowHandle()->installEventFilter(this);
}

// Defined here, where Port is complete, because the unique_ptr has to delete it.
HostWindow::~HostWindow() = default;

WindowPort& HostWindow::port() {
  return *port_;
}

// A corner sets two edges. Maximized or full screen there are none, so the caption and its buttons
// reach the very border.
Qt::Edges HostWindow::edgesAt(QPointF p) const {
  Qt::Edges edges;
  if (isMaximized() || isFullScreen()) return edges;
  if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
  if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
  return edges;
}

// Edges are tested first, so the outermost strip of the title bar resizes instead of moving the
// window or pressing a button. TopBand is returned for all four edges, not just the top.
CaptionHit HostWindow::hitAt(QPointF p) const {
  if (edgesAt(p)) return CaptionHit::TopBand;
  if (!host_) return CaptionHit::Client;
  // The view starts at the window's very top here (no frame row above it), which is the
  // maximized case of the rules.
  return hitTestCaption(host_->titleBar(), p.x(), p.y(), 1.0, true, 0);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && host_ && exists_) return mouseEvent(event);
  return QWidget::eventFilter(watched, event);
}

// Returning true keeps the event from the view. capturing_ lasts from a press on a caption button
// to the left release or a leave; meanwhile moves and other buttons are swallowed too.
bool HostWindow::mouseEvent(QEvent* event) {
  CaptionTracker& caption = host_->caption();
  switch (event->type()) {
    case QEvent::MouseMove: {
      const QPointF p = static_cast<QMouseEvent*>(event)->position();
      // While a caption button is held the border is ignored, so dragging off it does not bring up
      // a resize cursor.
      const Qt::Edges edges = capturing_ ? Qt::Edges() : edgesAt(p);
      if (edges) {
        const bool diagonal =
            (edges & (Qt::TopEdge | Qt::BottomEdge)) && (edges & (Qt::LeftEdge | Qt::RightEdge));
        // Top left and bottom right share the falling diagonal; the other two corners take the
        // rising one.
        const bool falling =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        setCursor(diagonal ? (falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                  : (edges & (Qt::TopEdge | Qt::BottomEdge)) ? Qt::SizeVerCursor
                                                             : Qt::SizeHorCursor);
        // Remembered so that the cursor is reset once on leaving the border, not on every move
        // over the view.
        onEdge_ = true;
      } else if (onEdge_) {
        unsetCursor();
        onEdge_ = false;
      }
      // Qt sends Leave unasked, so nothing has to be set up before telling the tracker.
      if (caption.pointerMoved(buttonOf(hitAt(p)))) caption.setTrackingLeave(true);
      return capturing_;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return capturing_;
      const QPointF p = mouse->position();
      const CaptionHit hit = hitAt(p);
      if (hit == CaptionHit::TopBand) {
        windowHandle()->startSystemResize(edgesAt(p));
        return true;
      }
      if (caption.pressedOn(buttonOf(hit))) {
        capturing_ = true;
        return true;
      }
      if (hit == CaptionHit::Caption) {
        if (event->type() == QEvent::MouseButtonDblClick) {
          port_->postToggleMaximize();
        } else {
          windowHandle()->startSystemMove();
        }
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonRelease: {
      if (!capturing_) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return true;
      capturing_ = false;
      // The position is hit-tested afresh, so the tracker learns where the button was let go, not
      // just where it was pressed.
      runCaptionCommand(caption.releasedOn(buttonOf(hitAt(mouse->position())), isMaximized()));
      return true;
    }
    case QEvent::Leave:
      // Ends a press in progress, so a later release is no longer taken for a click on a caption
      // button.
      capturing_ = false;
      caption.pointerLeft();
      return false;
    default:
      return false;
  }
}

// Commands are only posted, so the window does not close or change state inside the event filter.
// Maximize and Restore share a call because the toggle looks at the state itself.
void HostWindow::runCaptionCommand(CaptionCommand command) {
  switch (command) {
    case CaptionCommand::Minimize:
      port_->postMinimize();
      break;
    case CaptionCommand::Maximize:
    case CaptionCommand::Restore:
      port_->postToggleMaximize();
      break;
    case CaptionCommand::Close:
      port_->postClose();
      break;
    case CaptionCommand::None:
      break;
  }
}

void HostWindow::closeEvent(QCloseEvent* event) {
  // Ignored in every case, as accepting would let Qt hide the window by itself; hiding is left to
  // the host or end().
  event->ignore();
  if (!exists_) return;
  // Hidden, the window comes back only through the tray: where no tray icon is shown (a
  // desktop without a notification area), a close quits, through the application as the
  // tray's Quit does.
  if (host_ && !host_->quitting() && !host_->tray().present()) {
    host_->beginQuit();
    return;
  }
  if (!host_ || host_->closeRequested()) end();
}

// exists_ is cleared before hiding so that the resulting hideEvent() does not post a recheck to a
// host about to be torn down. It also makes a repeated call do nothing. ended() comes last, after
// the teardown.
void HostWindow::end() {
  if (!exists_) return;
  exists_ = false;
  QWidget::hide();
  if (host_) host_->teardown();
  emit ended();
}

void HostWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!host_ || !exists_) return;
  // Minimizing or maximizing can change both the drawn frame and whether the window can be seen,
  // so both are checked.
  if (event->type() == QEvent::WindowStateChange) {
    host_->frameStateChanged();
    host_->postVisibilityRecheck();
  } else if (event->type() == QEvent::ActivationChange) {
    host_->caption().setActive(isActiveWindow());
  }
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (host_ && exists_) host_->caption().sized(isMinimized());
}

void HostWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!host_ || !exists_) return;
  host_->windowShowing();
  host_->postVisibilityRecheck();
}

void HostWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (host_ && exists_) host_->postVisibilityRecheck();
}

void HostWindow::dragEnterEvent(QDragEnterEvent* event) {
  const auto urls = event->mimeData()->urls();
  // One local file is enough to accept the drag, since dropEvent() leaves out the other URLs.
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); })) {
    event->acceptProposedAction();
  }
}

void HostWindow::dropEvent(QDropEvent* event) {
  std::vector<std::u16string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdU16String());
  }
  event->acceptProposedAction();
  if (host_) host_->filesDropped(paths);
}

}  // namespace mirelvoss::host

#include "moc_host_window.cpp"
