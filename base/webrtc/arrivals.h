#pragma once
// Tells the other side's packets that arrive as they are sent from those that waited (in this
// computer's socket while this program was stopped, say), for one stream. A packet's lag is how
// much later than its media time it arrives, against the least seen on the stream: live media
// keeps about the least; what waited arrives seconds late for its media time, however quickly
// it drains, and the jitter buffer's new stamps do not show it. Used on one thread.

#include <cstdint>
#include <optional>

typedef struct _GstBuffer GstBuffer;

namespace mirelvoss {

class Arrivals {
 public:
  static constexpr double kFreshLagS = 1.0;
  // Late this long, packet after packet: the sender's media time moved on (a sender that stamps
  // a pause as no time), and the stream counts from there.
  static constexpr double kMovedS = 3.0;

  explicit Arrivals(int clockRate) : clockRate_(clockRate) {}

  // Whether the RTP packet that arrives now is fresh (one that cannot be told apart is).
  bool fresh(GstBuffer* buffer);
  // The same for an RTP timestamp that arrives at now (seconds since boot, sleep included).
  bool fresh(std::uint32_t stamp, double now);

 private:
  int clockRate_;
  std::uint64_t extended_ = static_cast<std::uint64_t>(-1);
  std::optional<double> least_;
  std::optional<double> previous_;
  std::optional<double> lateSince_;
};

}  // namespace mirelvoss
