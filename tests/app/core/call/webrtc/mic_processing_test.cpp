// The microphone's processing as GStreamer makes it: WebRTC's audio processing with noise
// suppression and gain control on and its high-pass filter off, cancelling echo only where a
// speaker's probe is named.
#include <gst/gst.h>

#include <gtest/gtest.h>

#include "base/webrtc/loop_bridge.h"
#include "base/webrtc/mic_processing.h"

namespace mirelvoss::test {
namespace {

bool flag(GstElement* element, const char* name) {
  gboolean value = FALSE;
  g_object_get(element, name, &value, nullptr);
  return value == TRUE;
}

TEST(MicProcessing, NoiseSuppressionAndGainOnHighPassOffEchoCancelledAgainstTheSpeaker) {
  ensureGstreamer();
  for (const bool speaker : {false, true}) {
    SCOPED_TRACE(speaker ? "with the speaker's probe" : "without a speaker");
    const std::string description = (speaker ? "webrtcechoprobe name=speakerprobe " : "") +
                                    micProcessing(speaker ? "speakerprobe" : "");
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(bin, nullptr);
    GstElement* dsp = nullptr;
    GstIterator* elements = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      if (g_str_has_prefix(GST_OBJECT_NAME(gst_element_get_factory(element)), "webrtcdsp")) {
        dsp = element;
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    ASSERT_NE(dsp, nullptr) << description;
    EXPECT_TRUE(flag(dsp, "noise-suppression"));
    EXPECT_TRUE(flag(dsp, "gain-control"));
    EXPECT_FALSE(flag(dsp, "high-pass-filter"));
    EXPECT_EQ(flag(dsp, "echo-cancel"), speaker);
    gst_object_unref(bin);
  }
}

}  // namespace
}  // namespace mirelvoss::test
