#pragma once
// Whether a peer connection's link is weak, judged from two samples of its statistics taken
// kSampleMs apart: the other side's packets that arrived and that were lost on the way, stream
// by stream, the round trip their reports measure, and what was passed on to be played.
//
//   bool weak = weakLink(before, now);
//
// Weak when, over the window, at least kWeakLoss of the packets expected on the streams that
// play were lost, or the round trip is kWeakRoundTripS or longer, or nothing was passed on to
// be played after packets had been coming. Only a stream whose count of packets grew plays: a
// stream that was replaced may stay listed, silent, with the figures it had, and one that
// leaves the statistics takes its figures with it; neither says anything of the window, and
// neither is a stream that came back.

#include <cstdint>
#include <map>
#include <optional>

namespace mirelvoss {

struct StreamCounts {
  std::int64_t received = 0;  // since the stream began
  std::int64_t lost = 0;
  friend bool operator==(const StreamCounts&, const StreamCounts&) = default;
};

struct PeerStats {
  std::map<std::uint32_t, StreamCounts> streams;  // the other side's, by SSRC
  std::optional<double> roundTripS;  // the longest the other side reports; none before any report
  // The other side's packets passed on to be played, since the start: unlike the counts above,
  // known the moment they arrive, whichever stream they came on. Only those that came about as
  // they were sent count, not what waited (while this program was stopped, say).
  std::int64_t delivered = 0;
  friend bool operator==(const PeerStats&, const PeerStats&) = default;
};

inline constexpr std::int64_t kSampleMs = 2'000;
inline constexpr double kWeakLoss = 0.10;
inline constexpr double kWeakRoundTripS = 0.5;

bool weakLink(const PeerStats& before, const PeerStats& now);

}  // namespace mirelvoss
