#include "app/core/media/voice/voice_processing.h"

#include <algorithm>
#include <cmath>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace mirelvoss {

VoiceProcessing::VoiceProcessing(int sampleRate)
    : rate_(sampleRate),
      frame_(sampleRate / 100),
      in_(std::make_unique<float[]>(static_cast<std::size_t>(frame_))),
      out_(std::make_unique<float[]>(static_cast<std::size_t>(frame_))) {
  webrtc::Config config;
  // The analogue gain loop wants to steer the device's volume; the digital one does not.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  apm_.reset(webrtc::AudioProcessing::Create(config));
  apm_->echo_cancellation()->Enable(true);
  apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
  apm_->noise_suppression()->Enable(true);
  apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
  apm_->gain_control()->Enable(true);
}

VoiceProcessing::~VoiceProcessing() = default;

void VoiceProcessing::process(std::span<std::int16_t> frame) {
  if (static_cast<int>(frame.size()) != frame_) return;
  for (int i = 0; i < frame_; ++i) in_[i] = static_cast<float>(frame[i]) / 32768.0F;
  const webrtc::StreamConfig config(rate_, 1);
  const float* const src[] = {in_.get()};
  float* const dest[] = {out_.get()};
  // Nothing is played back while recording, so the echo path has no delay to report.
  apm_->set_stream_delay_ms(0);
  const int result = apm_->ProcessStream(src, config, config, dest);
  if (result != webrtc::AudioProcessing::kNoError) return;
  for (int i = 0; i < frame_; ++i) {
    const float v = std::clamp(out_[i], -1.0F, 1.0F) * 32767.0F;
    frame[i] = static_cast<std::int16_t>(std::lround(v));
  }
}

}  // namespace mirelvoss
