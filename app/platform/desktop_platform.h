#pragma once
// The platform of a desktop build: the host window and its drops through the host
// program's channels. Each build's factory names its platform.

#include "app/platform/app_platform.h"

namespace mirelvoss {

class DesktopPlatform : public AppPlatform {
 public:
  explicit DesktopPlatform(QString name) : name_(std::move(name)) {}

  std::chrono::seconds activityIdleAfter() const override { return std::chrono::seconds(120); }
  FileDrops* fileDrops() override;
  DesktopShell* desktopShell() override;
  WindowFrame* windowFrame() override;
  QString platformName() const override { return name_; }
  bool desktop() const override { return true; }

 private:
  QString name_;
};

}  // namespace mirelvoss
