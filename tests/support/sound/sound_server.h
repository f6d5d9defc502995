#pragma once
// The sound server that scripts/test starts (PULSE_SERVER), as tests use it: two null sinks,
// "mv_mic_feed" whose monitor stands for the microphone and "mv_speaker" the speaker. A test
// plays into the one and listens at the other's monitor:
//
//   if (!test::soundServerAnswers()) GTEST_SKIP() << ...;
//   test::TestPipeline speaker = test::listenAt(test::kSpeaker);
//   auto [hz, rms] = speaker.listen();
//   double loud = speaker.level(440);           // of one tone among others

#include <string>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;

namespace mirelvoss::test {

inline constexpr char kMicFeed[] = "mv_mic_feed";  // what is played here, the microphone hears
inline constexpr char kSpeaker[] = "mv_speaker";

// Whether PULSE_SERVER names a sound server that answers.
bool soundServerAnswers();

// A pipeline of the test itself, stopped when it goes.
class TestPipeline {
 public:
  explicit TestPipeline(const std::string& description);
  ~TestPipeline();
  TestPipeline(TestPipeline&& other) noexcept;
  TestPipeline(const TestPipeline&) = delete;
  TestPipeline& operator=(const TestPipeline&) = delete;

  // The frequency and level of the newest 0.25 s at the appsink "out" (mono F32 48 kHz);
  // zeros until that much arrived.
  std::pair<double, double> listen();
  // The level (RMS) of the tone of that frequency in the newest second; 0 until that much
  // arrived.
  double level(double hz);
  bool running() const { return pipeline_ != nullptr; }

 private:
  void pull();

  GstElement* pipeline_ = nullptr;
  std::vector<float> samples_;  // the newest second
};

// The level (RMS) of the tone of that frequency in mono samples at 48 kHz.
double toneLevel(const std::vector<float>& samples, double hz);

// What the sink plays, heard at its monitor.
TestPipeline listenAt(const std::string& sink);

}  // namespace mirelvoss::test
