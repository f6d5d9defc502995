// The platform of the Windows build: the host window and its drops through the host
// program's channels. The Windows-only services join it with their own work.
#include "app/platform/runner_window.h"

namespace mirelvoss {

namespace {

class WindowsPlatform : public AppPlatform {
 public:
  std::chrono::seconds activityIdleAfter() const override { return std::chrono::seconds(120); }
  FileDrops* fileDrops() override { return &RunnerDrops::app(); }
  DesktopShell* desktopShell() override { return &RunnerWindow::app(); }
  WindowFrame* windowFrame() override { return &RunnerWindow::app(); }
  QString platformName() const override { return QStringLiteral("windows"); }
  bool desktop() const override { return true; }
};

}  // namespace

AppPlatform& AppPlatform::current() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace mirelvoss
