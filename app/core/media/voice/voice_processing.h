#pragma once
// Echo cancellation, noise suppression and automatic gain control over the microphone's
// 16-bit mono samples, in 10 ms frames, with webrtc-audio-processing: the desktop's capture
// path gives none of the three, and the toolkit's recorder cannot ask for them.
//
//   VoiceProcessing dsp(44'100);
//   dsp.process(frame);   // frame.size() == dsp.frameSamples(); changed in place

#include <cstdint>
#include <memory>
#include <span>

namespace webrtc {
class AudioProcessing;
}

namespace mirelvoss {

class VoiceProcessing {
 public:
  explicit VoiceProcessing(int sampleRate);
  ~VoiceProcessing();
  VoiceProcessing(const VoiceProcessing&) = delete;
  VoiceProcessing& operator=(const VoiceProcessing&) = delete;

  // Samples in one 10 ms frame.
  int frameSamples() const { return frame_; }
  // One frame, processed in place; a frame the library refuses stays as it came.
  void process(std::span<std::int16_t> frame);

 private:
  int rate_;
  int frame_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::unique_ptr<float[]> in_;
  std::unique_ptr<float[]> out_;
};

}  // namespace mirelvoss
