#include "base/webrtc/link_quality.h"

#include <algorithm>

namespace mirelvoss {

bool weakLink(const PeerStats& before, const PeerStats& now) {
  if (now.roundTripS && *now.roundTripS >= kWeakRoundTripS) return true;
  const std::int64_t received = now.packetsReceived - before.packetsReceived;
  const std::int64_t lost = std::max<std::int64_t>(0, now.packetsLost - before.packetsLost);
  // Fewer than before: a stream's figures left the statistics (its source went quiet or was
  // replaced), and what is left says nothing about the window.
  if (received < 0) return false;
  if (received == 0) return before.packetsReceived > 0;
  return static_cast<double>(lost) >= kWeakLoss * static_cast<double>(received + lost);
}

}  // namespace mirelvoss
