#pragma once
// The application's end of the host's channels, handed over by the engine at the entry.

#include "engine/core/messenger.h"

namespace mirelvoss {

// Called once by the application's entry, before anything uses the host.
void installHostMessenger(engine::BinaryMessenger* messenger);
// The installed messenger; without one, a messenger on which no host ever answers.
engine::BinaryMessenger& hostMessenger();

}  // namespace mirelvoss
