#pragma once
// The desktop's look (dark mode, reduced motion) as the screens read it: one process-wide
// value.

#include "app/platform/desktop_look.h"
#include "base/notifier.h"

namespace mirelvoss {

// The process-wide value. Event loop thread only.
Notifier<PlatformLook>& platformLook();

}  // namespace mirelvoss
