// The speaker's mix while the streams of a call come and go: a link that ends takes its entry
// out while the mix keeps playing the others, as when a call is torn down after this program
// was stopped for a while.
#include <atomic>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include <QtGlobal>

#include <gtest/gtest.h>

#include "base/webrtc/loop_bridge.h"
#include "base/webrtc/playout.h"

namespace mirelvoss::test {
namespace {

// 10 ms of a quiet tone in Playout::kCaps.
GstBuffer* tenMilliseconds() {
  constexpr int kSamples = 480;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kSamples * sizeof(gint16), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto* samples = reinterpret_cast<gint16*>(map.data);
  for (int i = 0; i < kSamples; ++i) samples[i] = static_cast<gint16>((i % 48) * 40 - 960);
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

TEST(Playout, EntriesThatGoWhileTheMixPlaysTheirSoundLeaveItPlaying) {
  ensureGstreamer();
  Playout playout;
  ASSERT_TRUE(playout.start());
  const int rounds = qEnvironmentVariableIntValue("MIRELVOSS_PLAYOUT_ROUNDS") > 0
                         ? qEnvironmentVariableIntValue("MIRELVOSS_PLAYOUT_ROUNDS")
                         : 150;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<GstElement*> inputs;
    for (int i = 0; i < 4; ++i) {
      GstElement* input = playout.add();
      ASSERT_NE(input, nullptr);
      inputs.push_back(input);
    }
    // Each entry holds sound that the mix is taking when it goes, as a stream that stopped
    // mid-word.
    std::atomic<bool> stop = false;
    std::vector<std::thread> feeds;
    for (GstElement* input : inputs) {
      feeds.emplace_back([input, &stop] {
        while (!stop) {
          Playout::push(input, tenMilliseconds());
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + round % 20));
    stop = true;
    for (std::thread& feed : feeds) feed.join();
    for (GstElement* input : inputs) {
      playout.remove(input);
      gst_object_unref(input);
    }
  }
  GstElement* last = playout.add();
  EXPECT_NE(last, nullptr);
  if (last) {
    playout.remove(last);
    gst_object_unref(last);
  }
}

}  // namespace
}  // namespace mirelvoss::test
