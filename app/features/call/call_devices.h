#pragma once
// Which microphone, speaker and camera calls use. CallDevices lists the devices of each kind
// and makes a choice; HardwareCallDevices does so over the system's media devices and keeps
// the choice for the whole run, so it also applies to the next call. A camera chosen while
// the call's camera is live switches that track at once.
//
//   auto devices = std::make_shared<HardwareCallDevices>([store] {
//     return store->localVideoTrack();
//   });
//   for (const CallDevice& d : co_await devices->list(CallDeviceKind::camera)) ...
//   co_await devices->select(device);

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/call/call_room.h"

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

// A live camera track that can move to another camera without being published again; the
// room's tracks implement it where their client can.
class SwitchableCamera {
 public:
  virtual ~SwitchableCamera() = default;
  virtual QCoro::Task<void> switchCamera(std::string deviceId) = 0;
};

// The chosen device ids of the run, by kind; the room reads the camera's when it opens one.
std::optional<std::string> chosenCallDevice(CallDeviceKind kind);

class HardwareCallDevices final : public CallDevices {
 public:
  using LocalTrack = std::function<std::shared_ptr<RoomVideoTrack>()>;
  explicit HardwareCallDevices(LocalTrack localTrack);

  QCoro::Task<std::vector<CallDevice>> list(CallDeviceKind kind) override;
  std::optional<std::string> selected(CallDeviceKind kind) const override;
  QCoro::Task<void> select(CallDevice device) override;

 private:
  LocalTrack localTrack_;
};

}  // namespace mirelvoss
