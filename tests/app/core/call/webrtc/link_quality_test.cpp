// The rule that rates the other person's link weak from two samples of its statistics.
#include <gtest/gtest.h>

#include "base/webrtc/link_quality.h"

namespace mirelvoss::test {
namespace {

PeerStats at(std::int64_t received, std::int64_t lost,
             std::optional<double> roundTripS = std::nullopt) {
  return PeerStats{received, lost, roundTripS};
}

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
      {"a stream left the statistics while the others kept coming", at(1'600, 751),
       at(700, 751), false},
  };
  for (const auto& c : cases) EXPECT_EQ(weakLink(c.before, c.now), c.weak) << c.what;
}

}  // namespace
}  // namespace mirelvoss::test
