#pragma once
// Whether a peer connection's link is weak, judged from two samples of its statistics taken
// kSampleMs apart: the other side's packets that arrived and that were lost on the way, and the
// round trip their reports measure.
//
//   bool weak = weakLink(before, now);
//
// Weak when, over the window, at least kWeakLoss of the packets expected were lost, or the
// round trip is kWeakRoundTripS or longer, or nothing arrived after packets had been coming.
// A round trip of kStaleRoundTripS or more is not the link's: it is a report that waited in a
// program that was stopped (a computer that slept), and says nothing of the link now.

#include <cstdint>
#include <optional>

namespace mirelvoss {

struct PeerStats {
  std::int64_t packetsReceived = 0;  // over all streams from the other side, since the start
  std::int64_t packetsLost = 0;
  std::optional<double> roundTripS;  // the longest the other side reports; none before any report
  friend bool operator==(const PeerStats&, const PeerStats&) = default;
};

inline constexpr std::int64_t kSampleMs = 2'000;
inline constexpr double kWeakLoss = 0.10;
inline constexpr double kWeakRoundTripS = 0.5;
inline constexpr double kStaleRoundTripS = 5.0;

bool weakLink(const PeerStats& before, const PeerStats& now);

}  // namespace mirelvoss
