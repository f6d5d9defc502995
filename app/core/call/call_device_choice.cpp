/*
 * Creates the shared device choice when the provider is read, starting with empty ids.
 */
#include "app/core/call/call_device_choice.h"

namespace mirelvoss {

const Provider<std::shared_ptr<CallDeviceChoice>> callDeviceChoiceProvider(
    "callDeviceChoice", [](Ref) { return std::make_shared<CallDeviceChoice>(); });

}  // namespace mirelvoss
