#include "app/platform/desktop_platform.h"

#include "app/platform/runner_window.h"

namespace mirelvoss {

FileDrops* DesktopPlatform::fileDrops() {
  return &RunnerDrops::app();
}

DesktopShell* DesktopPlatform::desktopShell() {
  return &RunnerWindow::app();
}

WindowFrame* DesktopPlatform::windowFrame() {
  return &RunnerWindow::app();
}

}  // namespace mirelvoss
