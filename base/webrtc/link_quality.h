#pragma once
// Whether a peer connection's link is weak, judged from two samples of its statistics taken
// kSampleMs apart: the other side's packets that arrived and that were lost on the way, and the
// round trip their reports measure.
//
//   bool weak = weakLink(before, now);
//
// Weak when, over the window, at least kWeakLoss of the packets expected were lost, or the
// round trip is kWeakRoundTripS or longer, or nothing arrived after packets had been coming.
// The counts sum the streams the statistics list: when one leaves them the sum goes down, and
// such a window is not rated weak for it.

#include <cstdint>
#include <optional>

namespace mirelvoss {

struct PeerStats {
  std::int64_t packetsReceived = 0;  // over all streams from the other side, since the start
  std::int64_t packetsLost = 0;
  std::optional<double> roundTripS;  // the longest the other side reports; none before any report
  // The other side's packets passed on to be played, since the start: unlike the counts above,
  // known the moment they arrive.
  std::int64_t delivered = 0;
  friend bool operator==(const PeerStats&, const PeerStats&) = default;
};

inline constexpr std::int64_t kSampleMs = 2'000;
inline constexpr double kWeakLoss = 0.10;
inline constexpr double kWeakRoundTripS = 0.5;

bool weakLink(const PeerStats& before, const PeerStats& now);

}  // namespace mirelvoss
