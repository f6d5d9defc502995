// The platform of the desktop build on Linux: the host window and its drops through the
// host program's channels.
#include "app/platform/runner_window.h"

namespace mirelvoss {

namespace {

class LinuxPlatform : public AppPlatform {
 public:
  std::chrono::seconds activityIdleAfter() const override { return std::chrono::seconds(120); }
  FileDrops* fileDrops() override { return &RunnerDrops::app(); }
  DesktopShell* desktopShell() override { return &RunnerWindow::app(); }
  WindowFrame* windowFrame() override { return &RunnerWindow::app(); }
  QString platformName() const override { return QStringLiteral("linux"); }
  bool desktop() const override { return true; }
};

}  // namespace

AppPlatform& AppPlatform::current() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace mirelvoss
