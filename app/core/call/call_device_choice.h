#pragma once
// The microphone, speaker and camera that calls use, as the user picked them in the devices
// sheet, by the platform's device ids; an empty id is the desktop's default. One choice for the
// whole run: the room of a running call follows every change at once, and the next call's room
// starts with it.
//
//   std::shared_ptr<CallDeviceChoice> choice = container.read(callDeviceChoiceProvider);
//   CallDeviceIds ids = choice->value();
//   ids.speaker = "alsa_output.usb-headset";
//   choice->set(ids);

#include <memory>
#include <string>

#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss {

struct CallDeviceIds {
  std::string microphone{};
  std::string speaker{};
  std::string camera{};
  friend bool operator==(const CallDeviceIds&, const CallDeviceIds&) = default;
};

using CallDeviceChoice = Notifier<CallDeviceIds>;

extern const Provider<std::shared_ptr<CallDeviceChoice>> callDeviceChoiceProvider;

}  // namespace mirelvoss
