#include "host/linux/host_window.h"

#include <QVBoxLayout>

namespace mirelvoss::host {

HostWindow::HostWindow(engine::EngineView* view, engine::BinaryMessenger& messenger)
    : windowChannel_(messenger, kWindowChannel), dropChannel_(messenger, kDropChannel) {
  setObjectName("host-window");
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowFlag(Qt::FramelessWindowHint);
  move(10, 10);
  resize(1280, 720);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (view) layout->addWidget(view);
  // The window's methods come with the full host; until then every call is answered as
  // not implemented rather than left without a handler.
  windowChannel_.setMethodCallHandler(
      [](const engine::MethodCall&, engine::MethodResult result) { result.notImplemented(); });
  // The drop channel only carries the host's events; the host handles nothing on it.
}

}  // namespace mirelvoss::host
