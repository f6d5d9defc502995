#include "tests/support/sound/sound_server.h"

#include <algorithm>
#include <cmath>

#include <QtGlobal>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss::test {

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

TestPipeline::TestPipeline(const std::string& description) {
  ensureGstreamer();
  pipeline_ = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

TestPipeline::TestPipeline(TestPipeline&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)), samples_(std::move(other.samples_)) {}

TestPipeline::~TestPipeline() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

void TestPipeline::pull() {
  if (!pipeline_) return;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
  if (!sink) return;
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
  constexpr std::size_t kKeep = 48'000;
  if (samples_.size() > kKeep) samples_.erase(samples_.begin(), samples_.end() - kKeep);
}

std::pair<double, double> TestPipeline::listen() {
  pull();
  constexpr std::size_t kWindow = 12'000;
  if (samples_.size() < kWindow) return {0, 0};
  int crossings = 0;
  double sum = 0;
  for (std::size_t i = samples_.size() - kWindow + 1; i < samples_.size(); ++i) {
    if (samples_[i - 1] < 0 && samples_[i] >= 0) ++crossings;
    sum += samples_[i] * samples_[i];
  }
  return {crossings * 4.0, std::sqrt(sum / kWindow)};
}

double TestPipeline::level(double hz) {
  pull();
  return samples_.size() < 48'000 ? 0.0 : toneLevel(samples_, hz);
}

double toneLevel(const std::vector<float>& samples, double hz) {
  // Goertzel's single-bin transform: the tone's amplitude, as an RMS.
  if (samples.empty()) return 0;
  const double step = 2 * std::acos(-1.0) * hz / 48'000;
  const double coefficient = 2 * std::cos(step);
  double previous = 0;
  double before = 0;
  for (float sample : samples) {
    const double now = sample + coefficient * previous - before;
    before = previous;
    previous = now;
  }
  const double power = previous * previous + before * before - coefficient * previous * before;
  return std::sqrt(std::max(0.0, power)) * 2 / static_cast<double>(samples.size()) / std::sqrt(2.0);
}

TestPipeline listenAt(const std::string& sink) {
  return TestPipeline("pulsesrc device=" + sink +
                      ".monitor ! audioconvert ! audioresample ! "
                      "audio/x-raw,format=F32LE,channels=1,rate=48000 ! "
                      "appsink name=out sync=false");
}

}  // namespace mirelvoss::test
