// Packets that come as they are sent against those that waited: what waited while this program
// was stopped drains faster than its media time, and must not pass for the other person's live
// media.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/webrtc/arrivals.h"

namespace mirelvoss::test {
namespace {

constexpr int kRate = 48'000;
constexpr double kPacketS = 0.02;

std::uint32_t stampAt(double mediaS) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(mediaS * kRate) + 4'000'000'000u);
}

struct Case {
  const char* name;
  double stopS;    // this program stopped, the sender going on meanwhile
  double senderS;  // how long the sender went on after the stop began (its packets waited)
  bool liveAfter;  // the sender is still there after the wake
};

TEST(Arrivals, WhatWaitedDuringAStopIsStaleLiveMediaIsFresh) {
  for (const Case c : {Case{"the sender ended during a long stop", 40, 20, false},
                       Case{"the sender went on through a short stop", 4, 4, true},
                       Case{"the sender ended midway through a short stop", 4, 2, false}}) {
    SCOPED_TRACE(c.name);
    Arrivals arrivals(kRate);
    double media = 1000;  // the sender's media time, seconds
    double now = 5000;    // this computer's
    // Live, with some jitter.
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(arrivals.fresh(stampAt(media), now + (i % 7) * 0.004));
      media += kPacketS;
      now += kPacketS;
    }
    // The stop: the sender's packets wait in the socket, the last of them those of the
    // second before it ended (a socket holds only so much); after the wake they drain within
    // a fraction of a second.
    const double waitedFrom = media + std::max(0.0, c.senderS - 1.0);
    media += c.senderS;
    now += c.stopS;
    int freshOfWaited = 0;
    for (double m = waitedFrom; m < media; m += kPacketS) {
      freshOfWaited += arrivals.fresh(stampAt(m), now) ? 1 : 0;
      now += 0.001;
    }
    // What was sent within the last second before the wake is as good as live.
    EXPECT_EQ(freshOfWaited > 0, c.stopS - c.senderS < 1.0) << freshOfWaited;
    if (!c.liveAfter) continue;
    int fresh = 0;
    for (int i = 0; i < 50; ++i) {
      media += kPacketS;
      now += kPacketS;
      fresh += arrivals.fresh(stampAt(media), now) ? 1 : 0;
    }
    EXPECT_EQ(fresh, 50);
  }
}

TEST(Arrivals, ASenderWhoseMediaTimeStoodStillIsTakenAtItsWordAgainAfterAWhile) {
  Arrivals arrivals(kRate);
  double media = 1000;
  double now = 5000;
  for (int i = 0; i < 100; ++i, media += kPacketS, now += kPacketS)
    arrivals.fresh(stampAt(media), now);
  // Ten seconds without packets, and the sender's time went on by none of it.
  now += 10;
  int stale = 0;
  for (int i = 0; i < 300; ++i, media += kPacketS, now += kPacketS)
    stale += arrivals.fresh(stampAt(media), now) ? 0 : 1;
  EXPECT_NEAR(stale * kPacketS, Arrivals::kMovedS, 2 * kPacketS);
}

}  // namespace
}  // namespace mirelvoss::test
