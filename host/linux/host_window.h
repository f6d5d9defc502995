#pragma once
// The host's one window on this desktop: frameless, filled by the engine's view. The
// application draws the title bar and reports where its buttons are; the window moves and
// resizes through the desktop from that layout, tracks hover and press on the caption
// buttons itself, hides on close to the tray (quits where no tray icon is shown), and passes
// dropped files on.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

#include "engine/engine_view.h"
#include "host/common/window_host.h"

namespace mirelvoss::host {

inline constexpr char kWindowTitle[] = "Mirelvoss";
// Width of the resize borders of a restored window, in logical pixels.
inline constexpr int kResizeBorder = 6;

// Where the window first shows on a screen with this available area (the desktop's panels
// left out): 1280 x 720 at (10, 10) from the area's corner, narrower, lower and moved in where
// the area is smaller, but never below the least size.
QRect firstPlacement(const QRect& available, const QSize& least);

class HostWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HostWindow(engine::EngineView* view, QWidget* parent = nullptr);
  ~HostWindow() override;

  // The window's side of the host; set before the window is shown.
  void setHost(WindowHost* host) { host_ = host; }
  WindowPort& port();

  bool exists() const { return exists_; }
  // Hit test of a point of the window: a button, the caption or the client, with the
  // resize borders of a restored window first.
  CaptionHit hitAt(QPointF point) const;
  Qt::Edges edgesAt(QPointF point) const;

 signals:
  // The window ended (quit); the program leaves its loop.
  void ended();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Port;
  friend class Port;

  bool mouseEvent(QEvent* event);
  void runCaptionCommand(CaptionCommand command);
  void end();

  QPointer<engine::EngineView> view_;
  std::unique_ptr<Port> port_;
  WindowHost* host_ = nullptr;
  bool exists_ = true;
  bool capturing_ = false;  // a press on a caption button owns the pointer until release
  bool onEdge_ = false;
};

}  // namespace mirelvoss::host
