// What the camera's encoder sends stays under each video profile's ceiling, whatever the
// picture: a test pattern too rich for the figure (noise, a moving chart) and a plain one.
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "app/core/call/call_room_video.h"
#include "base/webrtc/loop_bridge.h"
#include "base/webrtc/webrtc_peer.h"

namespace mirelvoss::test {
namespace {

// The encoded payload's bit rate over `seconds` of the pattern at the profile's capture,
// encoded as fast as it goes (rate control follows the frames' times, not the clock's).
double payloadBitrate(CallVideoProfile profile, const std::string& pattern, int seconds) {
  ensureGstreamer();
  const VideoProfileSettings& settings = videoSettingsOf(profile);
  const std::string description =
      "videotestsrc pattern=" + pattern +
      " num-buffers=" + std::to_string(settings.top.fps * seconds) +
      " ! video/x-raw,width=" + std::to_string(settings.captureWidth) +
      ",height=" + std::to_string(settings.captureHeight) +
      ",framerate=" + std::to_string(settings.top.fps) + "/1 ! videoconvert ! " +
      vp8EncoderDescription(settings.top.maxBitrate) + " ! fakesink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) {
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return 0;
  }
  GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline), "vp8");
  GstPad* out = gst_element_get_static_pad(encoder, "src");
  guint64 bytes = 0;
  gst_pad_add_probe(
      out, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
        *static_cast<guint64*>(data) += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
      },
      &bytes, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_TRUE(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
  if (end) gst_message_unref(end);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(out);
  gst_object_unref(encoder);
  gst_object_unref(pipeline);
  return static_cast<double>(bytes) * 8 / seconds;
}

// From its first seconds for a picture a camera could give, and over a longer stretch for
// noise, which no encoder can make small (its first key frame alone is most of a second's
// figure).
TEST(VideoCeiling, EachProfileSendsAtMostItsFigure) {
  const struct {
    const char* pattern;
    int seconds;
  } cases[] = {
      {"smpte horizontal-speed=10", 3},
      {"smpte horizontal-speed=10", 10},
      {"ball", 3},
      {"snow", 10},
  };
  for (CallVideoProfile profile : {CallVideoProfile::high, CallVideoProfile::saver}) {
    const double ceiling = videoSettingsOf(profile).top.maxBitrate;
    const char* name = profile == CallVideoProfile::high ? "high" : "saver";
    for (const auto& c : cases) {
      const double sent = payloadBitrate(profile, c.pattern, c.seconds);
      std::printf("%s, %s, %d s: %.0f bit/s of %.0f\n", name, c.pattern, c.seconds, sent, ceiling);
      EXPECT_LE(sent, ceiling) << name << ", " << c.pattern << ", " << c.seconds << " s";
      EXPECT_GT(sent, 0) << name << ", " << c.pattern << ", " << c.seconds << " s";
    }
  }
}

}  // namespace
}  // namespace mirelvoss::test
