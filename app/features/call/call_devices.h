#pragma once
// Which microphone, speaker and camera calls use. CallDevices lists the devices of each kind
// and makes a choice; HardwareCallDevices lists the system's media devices and keeps the choice
// in the run's call device choice, which the room of a running call follows at once (a live
// camera moves to the new device) and the next call starts with.
//
//   auto devices = std::make_shared<HardwareCallDevices>(container.read(callDeviceChoiceProvider));
//   for (const CallDevice& d : co_await devices->list(CallDeviceKind::camera)) ...
//   co_await devices->select(device);

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/call/call_device_choice.h"

namespace mirelvoss {

// In this order; the sheet lists them so.
enum class CallDeviceKind { microphone, speaker, camera };
inline constexpr std::array<CallDeviceKind, 3> kCallDeviceKinds{
    CallDeviceKind::microphone, CallDeviceKind::speaker, CallDeviceKind::camera};

// "microphone", "speaker", "camera".
QString nameOf(CallDeviceKind kind);
// The platform's device type: "audioinput", "audiooutput", "videoinput".
QString deviceTypeOf(CallDeviceKind kind);

struct CallDevice {
  std::string id;
  QString label;  // the id when the platform gives no label
  CallDeviceKind kind = CallDeviceKind::microphone;
  friend bool operator==(const CallDevice&, const CallDevice&) = default;
};

class CallDevices {
 public:
  virtual ~CallDevices() = default;
  // In the order the platform enumerates them.
  virtual QCoro::Task<std::vector<CallDevice>> list(CallDeviceKind kind) = 0;
  // The id chosen now for the kind, or none.
  virtual std::optional<std::string> selected(CallDeviceKind kind) const = 0;
  // Makes the choice; a failure reaches the caller.
  virtual QCoro::Task<void> select(CallDevice device) = 0;
};

class HardwareCallDevices final : public CallDevices {
 public:
  explicit HardwareCallDevices(std::shared_ptr<CallDeviceChoice> choice);

  QCoro::Task<std::vector<CallDevice>> list(CallDeviceKind kind) override;
  std::optional<std::string> selected(CallDeviceKind kind) const override;
  QCoro::Task<void> select(CallDevice device) override;

 private:
  std::shared_ptr<CallDeviceChoice> choice_;
};

}  // namespace mirelvoss
