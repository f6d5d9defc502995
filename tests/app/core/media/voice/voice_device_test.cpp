// Voice takes on real devices, under the sound server that scripts/test starts (PULSE_SERVER):
// a sine played into the test's own microphone feed (a null sink) is what the default input,
// the test's own microphone over that sink's monitor, hears. Without that server the tests skip.
#include <optional>

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/core/media/voice/pcm_recorder.h"
#include "app/core/media/voice/voice_recorder.h"
#include "tests/support/async_wait.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

class VoiceDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::soundServerAnswers() || QMediaDevices::defaultAudioInput().id() != test::kMic) {
      GTEST_SKIP() << "no sound server with null sinks (scripts/test starts one; PULSE_SERVER)";
    }
    ASSERT_TRUE(own.loaded());
    ASSERT_TRUE(dir.isValid());
  }

  // Plays a 440 Hz tone into the microphone's feed while it lives.
  void speak() {
    voice.emplace("audiotestsrc is-live=true freq=440 volume=0.5 ! audioconvert ! "
                  "audioresample ! pulsesink device=" +
                  own.micFeed);
    ASSERT_TRUE(voice->running());
  }

  // What the recorder hears from the default microphone is the test's own microphone: the
  // server's default one also hears what other test programs play into its feed.
  test::OwnDefaultDevices own{"record"};
  QTemporaryDir dir;
  std::optional<test::TestPipeline> voice;
};

struct FileFacts {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int profile = 0;
  int rate = 0;
  int channels = 0;
  std::int64_t bitRate = 0;
  double seconds = 0;
};

FileFacts readBack(const QString& path) {
  FileFacts facts;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) return facts;
  avformat_find_stream_info(format, nullptr);
  if (format->nb_streams == 1) {
    const AVCodecParameters* p = format->streams[0]->codecpar;
    facts = {p->codec_id,    p->profile,
             p->sample_rate, p->ch_layout.nb_channels,
             p->bit_rate,    static_cast<double>(format->duration) / AV_TIME_BASE};
  }
  avformat_close_input(&format);
  return facts;
}

TEST_F(VoiceDevices, HoldingThreeSecondsRecordsAnAacTakeOfTheTone) {
  speak();
  PcmRecorder* device = nullptr;
  std::vector<VoiceTake> taken;
  VoiceRecorderInputs in;
  OpenMicrophone mic;
  in.microphone = &mic;
  in.takes = [&device] {
    auto recorder = std::make_unique<PcmRecorder>();
    device = recorder.get();
    return std::make_unique<RecordTake>(std::move(recorder));
  };
  const QString folder = dir.path();
  in.folder = [folder] { return SharedFuture<QString>::ready(folder); };
  in.clock = &SystemClock::instance();
  in.onTake = [&](VoiceTake take) { taken.push_back(std::move(take)); };
  in.onNotice = [](const QString& key, const std::optional<QString>&) {
    ADD_FAILURE() << key.toStdString();
  };
  VoiceRecorder recorder(std::move(in));
  QElapsedTimer pressed;
  pressed.start();
  recorder.press(1, 0);
  // Held for 3 s of the recorder's own time, with sound coming in; the device may take a
  // while to open on a busy machine.
  std::int64_t heldMs = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto* on = std::get_if<RecordOn>(&recorder.view());
        heldMs = on != nullptr ? on->elapsedMs : 0;
        return heldMs >= 3000 && device != nullptr && device->recordedMs() > 0;
      },
      30'000));
  // Let go as soon as the test sees it, which on a busy machine is later than 3 s: the take is
  // as long as it was held, from when sound came in.
  recorder.release(1);
  const std::int64_t releasedMs = pressed.elapsed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !taken.empty(); }, 30'000));

  const VoiceTake& take = taken.front();
  EXPECT_GE(take.durationMs, heldMs);
  EXPECT_LE(take.durationMs, releasedMs);
  ASSERT_TRUE(take.waveform);
  EXPECT_TRUE(
      std::any_of(take.waveform->begin(), take.waveform->end(), [](int b) { return b > 0; }));
  const FileFacts facts = readBack(take.path);
  EXPECT_EQ(facts.codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(facts.profile, FF_PROFILE_AAC_LOW);
  EXPECT_EQ(facts.rate, 44'100);
  EXPECT_EQ(facts.channels, 1);
  EXPECT_NEAR(static_cast<double>(facts.bitRate), 64'000, 16'000);
  // The device may deliver the last moments late on a busy machine.
  EXPECT_NEAR(facts.seconds, double(take.durationMs) / 1000, 1.0);
}

}  // namespace
}  // namespace mirelvoss
