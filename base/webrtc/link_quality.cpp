#include "base/webrtc/link_quality.h"

#include <algorithm>

namespace mirelvoss {

bool weakLink(const PeerStats& before, const PeerStats& now) {
  if (now.roundTripS && *now.roundTripS >= kWeakRoundTripS) return true;
  std::int64_t received = 0;
  std::int64_t lost = 0;
  for (const auto& [ssrc, counts] : now.streams) {
    const auto was = before.streams.find(ssrc);
    const StreamCounts start = was == before.streams.end() ? StreamCounts{} : was->second;
    if (counts.received <= start.received) continue;  // not playing
    received += counts.received - start.received;
    lost += std::max<std::int64_t>(0, counts.lost - start.lost);
  }
  if (received == 0 && now.delivered <= before.delivered) {
    // Nothing arrives: weak when something had been coming.
    return before.delivered > 0 ||
           std::any_of(before.streams.begin(), before.streams.end(),
                       [](const auto& stream) { return stream.second.received > 0; });
  }
  // Packets are played but the statistics list no stream that grew: they say nothing of loss.
  if (received == 0) return false;
  return static_cast<double>(lost) >= kWeakLoss * static_cast<double>(received + lost);
}

}  // namespace mirelvoss
