#include "base/webrtc/loop_bridge.h"

#include <gst/gst.h>

namespace mirelvoss {

void ensureGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace mirelvoss
