/*
 * Turns Qt's media device lists into CallDevice entries, and reads and writes the chosen ids held
 * in the shared CallDeviceChoice. The object keeps no ids of its own, so selected() reports
 * whatever the choice holds at that moment, also when it was set elsewhere.
 */
#include "app/features/call/call_devices.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace mirelvoss {

namespace {

// Returns a reference, so one mapping from kind to field serves both reading in selected() and
// writing in select(). The camera case leaves the switch so that every path returns.
std::string& idOf(CallDeviceIds& ids, CallDeviceKind kind) {
  switch (kind) {
    case CallDeviceKind::microphone:
      return ids.microphone;
    case CallDeviceKind::speaker:
      return ids.speaker;
    case CallDeviceKind::camera:
      break;
  }
  return ids.camera;
}

// Serves both audio and camera devices because each has id() and description().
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

HardwareCallDevices::HardwareCallDevices(std::shared_ptr<CallDeviceChoice> choice)
    : choice_(std::move(choice)) {}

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
  // A local copy, since idOf() needs an object it may change; an empty id counts as no choice.
  CallDeviceIds ids = choice_->value();
  const std::string& id = idOf(ids, kind);
  if (id.empty()) return std::nullopt;
  return id;
}

QCoro::Task<void> HardwareCallDevices::select(CallDevice device) {
  // The room of a running call follows the choice at once; the next call starts with it.
  CallDeviceIds ids = choice_->value();
  // Changing one field of the copy keeps the ids of the other two kinds when the whole set is
  // written back.
  idOf(ids, device.kind) = device.id;
  choice_->set(std::move(ids));
  co_return;
}

}  // namespace mirelvoss
