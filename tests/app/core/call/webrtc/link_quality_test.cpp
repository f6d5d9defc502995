// The rule that rates the other person's link weak from two samples of its statistics.
#include <gtest/gtest.h>

#include "base/webrtc/link_quality.h"

namespace mirelvoss::test {
namespace {

// One stream's figures, as most of the cases have it.
PeerStats at(std::int64_t received, std::int64_t lost,
             std::optional<double> roundTripS = std::nullopt, std::int64_t delivered = 0) {
  // The key is fixed at 1, so two samples built here describe the same stream. Most rows leave
  // delivered at 0 in both, and "all arrived" must still not be weak: an unchanged delivered count
  // alone is not silence while received grows.
  return PeerStats{{{1, {received, lost}}}, roundTripS, delivered};
}

// Keys tie a stream to itself across samples. When stream 1 leaves, the summed received count
// falls from 1'600 to 750, yet stream 2 gained 50 and lost none, so the link is not weak.
PeerStats streams(std::map<std::uint32_t, StreamCounts> counts, std::int64_t delivered = 0) {
  return PeerStats{std::move(counts), std::nullopt, delivered};
}

// Counts are running totals, so what matters is their change between the samples. From 1'000
// received and 20 lost, 1'095 and 25 is 5 lost of 100 and passes; 1'090 and 30 is 10 of 100 and is
// weak.
TEST(LinkQuality, WeakFromLossRoundTripOrSilenceOverTheWindow) {
  const PeerStats start = at(1'000, 20);
  const struct {
    const char* what;
    PeerStats before, now;
    bool weak;
  } cases[] = {
      {"all arrived", start, at(1'100, 20), false},
      {"a few lost", start, at(1'095, 25), false},
      {"one in ten lost", start, at(1'090, 30), true},
      {"a third lost", start, at(1'066, 54), true},
      {"loss long ago does not count", at(100, 90), at(200, 90), false},
      {"a late packet makes the lost count go down", start, at(1'100, 19), false},
      {"slow round trip", start, at(1'100, 20, 0.6), true},
      {"fair round trip", start, at(1'100, 20, 0.2), false},
      {"nothing arrives any more", start, start, true},
      {"nothing arrived yet", at(0, 0), at(0, 0), false},
      {"a stream left the statistics while the others kept coming",
       streams({{1, {900, 0}}, {2, {700, 751}}}), streams({{2, {750, 751}}}), false},
      {"loss on the stream that plays counts beside a silent one",
       streams({{1, {900, 0}}, {2, {700, 10}}}), streams({{1, {900, 0}}, {2, {760, 30}}}), true},
      // What plays is what was passed on to be played, whatever the statistics list.
      {"a replaced stream stays listed, silent, its loss still counted up, beside its successor",
       streams({{1, {1'000, 20}}}, 5'000), streams({{1, {1'000, 60}}, {2, {100, 0}}}, 5'100),
       false},
      {"the statistics list only a replaced stream while its successor plays",
       at(1'000, 20, {}, 5'000), at(1'000, 20, {}, 5'100), false},
      {"the silent stream of a total outage left the statistics", at(1'600, 751, {}, 5'000),
       streams({}, 5'000), true},
  };
  // A failing row does not stop the rest, and its text tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(weakLink(c.before, c.now), c.weak) << c.what;
}

}  // namespace
}  // namespace mirelvoss::test
