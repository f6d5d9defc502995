#pragma once
// The sound server that scripts/test starts (PULSE_SERVER), as tests use it: two null sinks,
// "mv_mic_feed" whose monitor stands for the microphone and "mv_speaker" the speaker. A test
// plays into the one and listens at the other's monitor:
//
//   if (!test::soundServerAnswers()) GTEST_SKIP() << ...;
//   test::TestPipeline speaker = test::listenAt(test::kSpeaker);
//   auto [hz, rms] = speaker.listen();
//   double loud = speaker.level(440);           // of one tone among others
//
// A program of its own in a test gets devices of its own on that server, for as long as they
// live, and hears a pulsed tone (noise suppression takes a steady one away):
//
//   test::OwnDevices ana("mv_1234_ana");   // ana.speaker, ana.micFeed, ana.mic
//   test::TestPipeline voice = test::pulsedTone(ana.micFeed, 440);
//   test::TestPipeline ear = test::listenAt(ana.speaker);
//   ear.toneLevel(660);
//
// What a person hears at a speaker, as the seconds a tone sounded: its monitor recorded the way
// a desktop records it (parec at its default latency, which leaves the sink at its own latency
// with rewinds on: a listener asking for a short latency would keep the sink busy and hide sound
// that a player throws away):
//
//   test::Heard heard(test::kSpeaker);
//   const std::size_t from = heard.settle();    // everything played so far has arrived
//   ... play to the end ...
//   heard.settle();
//   double seconds = heard.secondsOf(440, from);
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>

#include "tests/support/scoped_env.h"

class QProcess;

typedef struct _GstElement GstElement;

namespace mirelvoss::test {

inline constexpr char kMicFeed[] = "mv_mic_feed";  // what is played here, the microphone hears
inline constexpr char kSpeaker[] = "mv_speaker";
inline constexpr char kMic[] = "mv_mic";  // the server's default microphone, over kMicFeed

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
  // The amplitude of the tone of that frequency in the loudest 20 ms of the newest 0.5 s, so
  // that a pulsed tone is found between its pauses; zero until that much arrived.
  double toneLevel(double hz);
  // The level (RMS) of the tone of that frequency in the newest second; 0 until that much
  // arrived.
  double level(double hz);
  // The largest magnitude among the samples of the newest second (1.0: full scale); 0 until
  // that much arrived.
  double peak();
  bool running() const { return pipeline_ != nullptr; }

 private:
  // Takes what arrived at the appsink "out", keeping the newest second.
  void pull();

  GstElement* pipeline_ = nullptr;
  std::vector<float> samples_;
};

// The level (RMS) of the tone of that frequency in mono samples at 48 kHz.
double toneLevel(const std::vector<float>& samples, double hz);

// What the sink plays, heard at its monitor.
TestPipeline listenAt(const std::string& sink);

// A tone of that frequency played into the sink, 200 ms on and 200 ms off.
TestPipeline pulsedTone(const std::string& sink, int hz);

// A speaker, a microphone's feed and the microphone that hears it, "<name>_speaker",
// "<name>_mic_feed" and "<name>_mic", loaded into the sound server with pactl and unloaded
// when this goes. Not loaded where pactl or the server is missing, or a device of the sound
// server already has one of these names (another test's).
class OwnDevices {
 public:
  explicit OwnDevices(const std::string& name);
  ~OwnDevices();
  OwnDevices(const OwnDevices&) = delete;
  OwnDevices& operator=(const OwnDevices&) = delete;

  bool loaded() const { return loaded_; }

  const std::string speaker;
  const std::string micFeed;
  const std::string mic;

 private:
  std::vector<std::string> modules_;
  bool loaded_ = false;
};

// Devices of the test's own, "mv_<word>_<process id>" (as OwnDevices), that what this process
// plays or records on the server's default devices goes to while this lives: what its speaker
// plays came from this test, never from another test program, which the default speaker plays
// as well. A player that names no device (GStreamer's) finds them as its defaults (PULSE_SINK,
// PULSE_SOURCE); the toolkit's players name the server's default device, so what they play on
// "mv_speaker" or record from "mv_mic" is moved over as soon as the server tells of it.
//
//   test::OwnDefaultDevices own("video");
//   test::Heard heard(own.speaker);
class OwnDefaultDevices : public OwnDevices {
 public:
  explicit OwnDefaultDevices(const std::string& word);
  ~OwnDefaultDevices();

 private:
  // Moves this process's streams on the server's default devices to these.
  void moveOwnStreams();

  ScopedEnv sink_;
  ScopedEnv source_;
  std::unique_ptr<QProcess> events_;  // pactl subscribe
};

// The monitor of a sink, recorded by parec (mono at 48 kHz) while this lives.
class Heard {
 public:
  // A tone sounds in a 10 ms window where its level is above -50 dBFS.
  static constexpr double kWindowSeconds = 0.01;
  static constexpr double kFloorDb = -50;

  // Promptly: the recorder asks for a short latency, which keeps the sink's time even while
  // streams come and go, for when a sound began (the default suits how long it lasted).
  enum class Pace { desktop, prompt };
  explicit Heard(const std::string& sink, Pace pace = Pace::desktop);
  ~Heard();
  Heard(const Heard&) = delete;
  Heard& operator=(const Heard&) = delete;

  bool recording() const;
  // Waits on the event loop until what the sink played up to now has arrived (the recorder
  // hands it over late, by more on a busy machine); the count of samples recorded then.
  std::size_t settle();
  // The seconds the tone of that frequency sounded from that count of samples on.
  double secondsOf(double hz, std::size_t from);
  // The time of the recording now, in seconds since it began: what sounds now is recorded at
  // about that time, a little earlier by the moment the recorder took to connect.
  double now() const { return double(clock_.nsecsElapsed()) / 1e9; }
  // The times of the recording (seconds since it began) at which the tone of that frequency
  // began to sound after at least that many seconds without it: when each of a run of sounds
  // was first heard.
  std::vector<double> onsets(double hz, double quietSeconds);

 private:
  void pull();

  QElapsedTimer clock_;  // from the recorder's start
  std::unique_ptr<QProcess> parec_;
  QElapsedTimer recorded_;  // since the recorder started
  std::vector<float> samples_;
  QByteArray pending_;  // an odd byte left over
};

// How long a player that plays a file of one steady tone from its start has sounded: since the
// earliest "now less its position" seen in its first round (a position is seen a little after
// it was reached). Of what is heard, all beyond that was heard after the player went:
//
//   test::Sounded sounded;
//   ... while it plays its first round: sounded.see(player.value().positionMs);
//   const double before = sounded.seconds();
//   player.reset();
//   EXPECT_LE(heard.secondsOf(440, from) - before, 0.2);
class Sounded {
 public:
  Sounded() { clock_.start(); }
  void see(std::int64_t positionMs) {
    if (positionMs > 0) fromMs_ = std::min(fromMs_, std::int64_t(clock_.elapsed()) - positionMs);
  }
  bool seen() const { return fromMs_ != std::numeric_limits<std::int64_t>::max(); }
  double seconds() const { return seen() ? double(clock_.elapsed() - fromMs_) / 1000 : 0; }

 private:
  QElapsedTimer clock_;
  std::int64_t fromMs_ = std::numeric_limits<std::int64_t>::max();
};

// The seconds the tone of that frequency sounds (10 ms windows where its level is above
// -50 dBFS) in mono samples at 48 kHz.
double secondsOfTone(const float* samples, std::size_t count, double hz);

}  // namespace mirelvoss::test
