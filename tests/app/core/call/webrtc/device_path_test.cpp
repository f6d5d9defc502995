// The desktop's devices: under the sound server that scripts/test starts (two null sinks, one
// whose monitor stands for the microphone and one for the speaker), a room records from the
// virtual microphone and plays the other person to the virtual speaker. Without that server
// the test is skipped.
#include <cmath>

#include <QTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/core/call/webrtc/webrtc_call_room.h"
#include "base/clock.h"
#include "base/webrtc/loop_bridge.h"
#include "localservice/room.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

constexpr char kMicFeed[] = "mv_mic_feed";  // what is played here is what the microphone hears
constexpr char kSpeaker[] = "mv_speaker";

// A pipeline of the test itself, stopped when it goes.
class TestPipeline {
 public:
  explicit TestPipeline(const std::string& description) {
    ensureGstreamer();
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~TestPipeline() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  // The frequency and level of the newest 0.25 s at the appsink "out" (mono F32 48 kHz).
  std::pair<double, double> listen() {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* data = reinterpret_cast<const float*>(map.data);
        samples_.insert(samples_.end(), data, data + map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    constexpr std::size_t kWindow = 12'000;
    if (samples_.size() > kWindow) samples_.erase(samples_.begin(), samples_.end() - kWindow);
    if (samples_.size() < kWindow) return {0, 0};
    int crossings = 0;
    double sum = 0;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
      if (samples_[i - 1] < 0 && samples_[i] >= 0) ++crossings;
      sum += samples_[i] * samples_[i];
    }
    return {crossings * 4.0, std::sqrt(sum / kWindow)};
  }
  bool running() const { return pipeline_ != nullptr; }

 private:
  GstElement* pipeline_ = nullptr;
  std::vector<float> samples_;
};

bool soundServerAnswers() {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
  ensureGstreamer();
  GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
  if (!sink) return false;
  const bool up = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
  return up;
}

TEST(WebRtcDevicePathTest, RecordsFromTheMicrophoneAndPlaysToTheSpeaker) {
  if (!soundServerAnswers()) {
    GTEST_SKIP() << "no sound server with null sinks (scripts/test starts one; PULSE_SERVER)";
  }
  LocalService service;
  const std::string anaId = service.addAccount(kAna, "ana");
  const std::string benId = service.addAccount(kBen, "ben", "de");
  localservice::Room& room = service.service().room();
  room.setTiming({.paceMs = 600'000});
  room.open("c1", anaId, benId);

  // ana on the desktop's devices; ben on a test tone, reading what arrives.
  WebRtcMedia devices;
  devices.microphoneDevice = std::string(kMicFeed) + ".monitor";
  devices.speakerDevice = kSpeaker;
  devices.iceAddresses = {"127.0.0.1"};
  WebRtcMedia tone;
  tone.audioSource = "audiotestsrc is-live=true freq=660";
  tone.iceAddresses = {"127.0.0.1"};
  std::vector<float> atBen;
  tone.audioTap = [&](const std::string&, std::vector<float> samples) {
    atBen.insert(atBen.end(), samples.begin(), samples.end());
    if (atBen.size() > 12'000) atBen.erase(atBen.begin(), atBen.end() - 12'000);
  };
  auto level = [&] {
    double sum = 0;
    for (float s : atBen) sum += s * s;
    return atBen.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(atBen.size()));
  };

  // Someone speaks into the microphone (a tone; noise suppression may shape it, so only its
  // arrival is checked), and the speaker is listened to.
  TestPipeline voice(std::string("audiotestsrc is-live=true wave=sine freq=440 ! "
                                 "pulsesink device=") +
                     kMicFeed);
  TestPipeline speaker(std::string("pulsesrc device=") + kSpeaker +
                       ".monitor ! audioconvert ! audio/x-raw,format=F32LE,channels=1,"
                       "rate=48000 ! appsink name=out sync=false");
  ASSERT_TRUE(voice.running() && speaker.running());

  WebRtcCallRoom ana(webSocketConnector(SystemClock::instance()), devices);
  WebRtcCallRoom ben(webSocketConnector(SystemClock::instance()), tone);
  for (auto [r, id] : {std::pair{&ana, anaId}, std::pair{&ben, benId}}) {
    await(r->openMic());
    await(r->connect(room.address("c1"), room.issueToken("c1", id)));
    await(r->publishMic(true));
  }
  // What the virtual microphone hears reaches ben; ben's tone comes out of ana's speaker.
  EXPECT_TRUE(QTest::qWaitFor([&] { return level() > 0.02; }, 15'000)) << level();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        auto [hz, rms] = speaker.listen();
        return rms > 0.05 && std::abs(hz - 660) < 20;
      },
      15'000))
      << speaker.listen().first << " Hz at the speaker";
  await(ana.disconnect());
  await(ben.disconnect());
}

}  // namespace
}  // namespace mirelvoss::test
