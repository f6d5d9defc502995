#include "app/features/call/call_devices.h"

#include <map>

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace mirelvoss {

namespace {

std::map<CallDeviceKind, std::string>& choices() {
  static std::map<CallDeviceKind, std::string> chosen;
  return chosen;
}

template <class Device>
CallDevice deviceOf(const Device& device, CallDeviceKind kind) {
  const std::string id = device.id().toStdString();
  const QString label = device.description();
  return {id, label.isEmpty() ? QString::fromStdString(id) : label, kind};
}

}  // namespace

QString nameOf(CallDeviceKind kind) {
  switch (kind) {
    case CallDeviceKind::microphone:
      return QStringLiteral("microphone");
    case CallDeviceKind::speaker:
      return QStringLiteral("speaker");
    case CallDeviceKind::camera:
      return QStringLiteral("camera");
  }
  return {};
}

QString deviceTypeOf(CallDeviceKind kind) {
  switch (kind) {
    case CallDeviceKind::microphone:
      return QStringLiteral("audioinput");
    case CallDeviceKind::speaker:
      return QStringLiteral("audiooutput");
    case CallDeviceKind::camera:
      return QStringLiteral("videoinput");
  }
  return {};
}

std::optional<std::string> chosenCallDevice(CallDeviceKind kind) {
  const auto it = choices().find(kind);
  if (it == choices().end()) return std::nullopt;
  return it->second;
}

HardwareCallDevices::HardwareCallDevices(LocalTrack localTrack)
    : localTrack_(std::move(localTrack)) {}

QCoro::Task<std::vector<CallDevice>> HardwareCallDevices::list(CallDeviceKind kind) {
  std::vector<CallDevice> devices;
  switch (kind) {
    case CallDeviceKind::microphone:
      for (const QAudioDevice& d : QMediaDevices::audioInputs())
        devices.push_back(deviceOf(d, kind));
      break;
    case CallDeviceKind::speaker:
      for (const QAudioDevice& d : QMediaDevices::audioOutputs()) {
        devices.push_back(deviceOf(d, kind));
      }
      break;
    case CallDeviceKind::camera:
      for (const QCameraDevice& d : QMediaDevices::videoInputs())
        devices.push_back(deviceOf(d, kind));
      break;
  }
  co_return devices;
}

std::optional<std::string> HardwareCallDevices::selected(CallDeviceKind kind) const {
  return chosenCallDevice(kind);
}

QCoro::Task<void> HardwareCallDevices::select(CallDevice device) {
  choices()[device.kind] = device.id;
  if (device.kind != CallDeviceKind::camera || !localTrack_) co_return;
  // A live camera moves to the new device; one turned off keeps its own until it is made again.
  std::shared_ptr<RoomVideoTrack> track = localTrack_();
  if (auto* camera = dynamic_cast<SwitchableCamera*>(track.get())) {
    co_await camera->switchCamera(device.id);
  }
}

}  // namespace mirelvoss
