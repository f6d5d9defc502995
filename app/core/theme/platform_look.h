#pragma once
// What the desktop says about the look: whether it is in dark mode and whether it asks for
// reduced motion. The host integration sets it when it learns either; until then both are
// off, which is what the rules assume when the platform says nothing.

#include "base/notifier.h"

namespace mirelvoss {

struct PlatformLook {
  bool dark = false;
  bool reduceMotion = false;

  friend bool operator==(const PlatformLook&, const PlatformLook&) = default;
};

// The process-wide value. Event loop thread only.
Notifier<PlatformLook>& platformLook();

}  // namespace mirelvoss
