#pragma once
// The platform of a desktop build: the host window and its drops through the host
// program's channels. Each build's factory names its platform.

#include <functional>

#include "app/platform/app_platform.h"

namespace mirelvoss {

class DesktopPlatform : public AppPlatform {
 public:
  using SecretStoreMaker = std::function<std::shared_ptr<SecretStore>()>;

  DesktopPlatform(QString name, SecretStoreMaker makeSecretStore)
      : name_(std::move(name)), makeSecretStore_(std::move(makeSecretStore)) {}

  std::chrono::seconds activityIdleAfter() const override { return std::chrono::seconds(120); }
  FileDrops* fileDrops() override;
  DesktopShell* desktopShell() override;
  WindowFrame* windowFrame() override;
  // Granted: the Linux desktop has no microphone switch to read.
  Microphone* microphone() override { return &microphone_; }
  std::shared_ptr<SecretStore> newSecretStore() override { return makeSecretStore_(); }
  std::shared_ptr<DeviceKeyStore> deviceKeys(std::shared_ptr<SecretStore> store) override;
  QString platformName() const override { return name_; }
  bool desktop() const override { return true; }
  LinkSharer* linkSharer() override { return &linkSharer_; }
  PhotoPicker* photoPicker() override { return &photoPicker_; }
  MediaPicker* mediaPicker() override { return &mediaPicker_; }
  ClipboardFiles* clipboardFiles() override { return &clipboardFiles_; }
  MediaSaver* mediaSaver() override;
  // Asks the host window (the desktop shell) for each change.
  ScreenGuard* screenGuard() override;

 private:
  QString name_;
  SecretStoreMaker makeSecretStore_;
  OpenMicrophone microphone_;
  PlatformLinkSharer linkSharer_;
  DesktopPhotoPicker photoPicker_;
  DesktopMediaPicker mediaPicker_;
  QtClipboardFiles clipboardFiles_;
};

}  // namespace mirelvoss
