#pragma once
// What the desktop says about the look: whether it is in dark mode and whether it asks for
// reduced motion. Both are off until the desktop says otherwise, which is also what the
// rules assume when it says nothing.

#include "base/notifier.h"

namespace mirelvoss {

struct PlatformLook {
  bool dark = false;
  bool reduceMotion = false;

  friend bool operator==(const PlatformLook&, const PlatformLook&) = default;
};

}  // namespace mirelvoss
