#include "base/webrtc/loop_bridge.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gst/gst.h>

namespace mirelvoss {

void ensureGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef __GLIBC__
    // Each call runs threads and large media buffers of its own. With the allocator's defaults
    // the size above which a block is mapped on its own grows with the first large free, so
    // later frames come from an arena per new thread and stay with the process when the call
    // ends: each call left tens of megabytes behind. Large blocks are mapped and given back at
    // once, and the threads share a few arenas.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 4);
#endif
    gst_init(nullptr, nullptr);
  });
}

}  // namespace mirelvoss
