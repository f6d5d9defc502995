#pragma once
// The desktop's look (dark mode, reduced motion) as the screens read it: one process-wide
// value that the application makes follow the platform's report.

#include "app/platform/desktop_look.h"
#include "base/notifier.h"

namespace mirelvoss {

// The process-wide value. Event loop thread only.
Notifier<PlatformLook>& platformLook();

// Sets the process-wide value to the desktop's now and on every change, for as long as
// `desktop` lives.
void followPlatformLook(const Notifier<PlatformLook>& desktop);

}  // namespace mirelvoss
