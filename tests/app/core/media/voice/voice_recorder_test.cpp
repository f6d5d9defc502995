/*
 * Drives VoiceRecorder with the calls a pointer and a window would make, against a fake
 * microphone, fake takes and a manual clock. A press asks for the microphone and starts a take;
 * the take is then handed on, discarded or dropped with a failure, which shows in handed, notices,
 * micOff and the counters in takes. Tests flush events so that waiting coroutines can go on, and
 * move the clock to let recording time pass. Held completers stop a step half way, so that a
 * release, an abort or a disposal can come in between. The last tests check the waveform and time
 * text functions by themselves.
 */
#include "app/core/media/voice/voice_recorder.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "base/manual_clock.h"
#include "tests/app/core/media/voice/fake_take.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

struct Notice {
  QString key;
  std::optional<QString> hint;
  // Compares key and hint, so whole lists can be compared: an extra, missing or reordered notice
  // fails the test.
  friend bool operator==(const Notice&, const Notice&) = default;
};

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    make();
  }

  // Also called in the middle of a test, to get a recorder that knows nothing of earlier
  // microphone answers. The fakes and the records stay as they are, so the test resets those
  // itself.
  void make() {
    VoiceRecorderInputs in;
    in.microphone = &mic;
    // Takes write to one shared log, so the counts add up over takes and can be read after a take
    // is gone.
    in.takes = [this] { return std::make_unique<test::FakeTake>(takes); };
    in.folder = [this] { return SharedFuture<QString>::ready(dir.path()); };
    in.clock = &clock;
    in.onTake = [this](VoiceTake take) { handed.push_back(take); };
    in.onNotice = [this](const QString& key, const std::optional<QString>& hint) {
      notices.push_back({key, hint});
    };
    in.onMicOff = [this] { ++micOff; };
    in.haptics = [] { return true; };
    in.haptic = [this](HapticKind kind) { haptics.push_back(kind); };
    recorder = std::make_unique<VoiceRecorder>(std::move(in));
  }

  // Presses and lets the microphone question and the start finish.
  void pressAndRecord(int pointer = 1, double x = 500) {
    recorder->press(pointer, x);
    test::flushEvents();
    ASSERT_TRUE(std::holds_alternative<RecordOn>(recorder->view()));
  }

  bool idle() const { return std::holds_alternative<RecordIdle>(recorder->view()); }

  QTemporaryDir dir;
  ManualClock clock;
  test::FakeMicrophone mic;
  std::shared_ptr<test::FakeTakeLog> takes = std::make_shared<test::FakeTakeLog>();
  std::vector<VoiceTake> handed;
  std::vector<Notice> notices;
  std::vector<HapticKind> haptics;
  int micOff = 0;
  // Declared last and so destroyed first: it holds plain pointers to mic and clock, and its
  // callbacks use the fields above.
  std::unique_ptr<VoiceRecorder> recorder;
};

TEST_F(Recorder, ATakeUnder600MsIsDiscardedAndOneOf600IsHandedOn) {
  struct Case {
    std::int64_t heldMs;
    bool handedOn;
  };
  // The limit is inclusive: 599 ms is too short and 600 ms is kept.
  for (const Case c : {Case{599, false}, Case{600, true}}) {
    SCOPED_TRACE(c.heldMs);
    handed.clear();
    notices.clear();
    *takes = {};
    pressAndRecord();
    clock.advance(c.heldMs);
    recorder->release(1);
    test::flushEvents();
    EXPECT_TRUE(idle());
    if (c.handedOn) {
      ASSERT_EQ(handed.size(), 1U);
      EXPECT_EQ(handed[0].durationMs, 600);
      EXPECT_TRUE(QFileInfo::exists(handed[0].path));
      EXPECT_TRUE(QFileInfo(handed[0].path).fileName().startsWith("voice-"));
      EXPECT_TRUE(handed[0].path.endsWith(".m4a"));
      EXPECT_EQ(QFileInfo(handed[0].path).absolutePath(), dir.path());
      ASSERT_TRUE(handed[0].waveform);
      // So short a take has far fewer level samples than bars; toBars spreads them over all 48.
      EXPECT_EQ(handed[0].waveform->size(), 48U);
      EXPECT_TRUE(notices.empty());
      EXPECT_EQ(takes->stops, 1);
    } else {
      EXPECT_TRUE(handed.empty());
      // The fake writes its file on stop, so a discarded take leaves none behind.
      EXPECT_EQ(takes->discards, 1);
      EXPECT_EQ(notices, (std::vector<Notice>{{"voice.holdToRecord", std::nullopt}}));
    }
  }
}

TEST_F(Recorder, ShowsElapsedTimeAndLevelWhileRecording) {
  takes->levels = {0.25, 0.75};
  EXPECT_EQ(micOff, 0);
  recorder->press(1, 500);
  // How far the press gets before it returns is left open; only after the flush is the state
  // fixed.
  EXPECT_TRUE(std::holds_alternative<RecordOn>(recorder->view()) ||
              std::holds_alternative<RecordAsking>(recorder->view()));
  test::flushEvents();
  EXPECT_EQ(recorder->view(), RecordView(RecordOn{}));
  ASSERT_EQ(haptics, std::vector<HapticKind>{HapticKind::light});
  clock.advance(100);
  // Each 100 ms step takes one queued level: 0.25 at 100 ms, then 0.75 at 200 ms.
  EXPECT_EQ(recorder->view(), RecordView(RecordOn{.elapsedMs = 100, .level = 0.25}));
  clock.advance(100);
  EXPECT_EQ(recorder->view(), RecordView(RecordOn{.elapsedMs = 200, .level = 0.75}));
}

TEST_F(Recorder, ThreeHundredSecondsHandTheTakeOnWithoutARelease) {
  pressAndRecord();
  recorder->move(1, false, 300);  // armed: the cap still sends
  clock.advance(VoiceRecorder::kLongestMs);
  test::flushEvents();
  ASSERT_EQ(handed.size(), 1U);
  EXPECT_EQ(handed[0].durationMs, 300'000);
  EXPECT_TRUE(idle());
  // The pointer is still down when the cap ends the take, so its release comes afterwards and must
  // not stop or hand on anything again.
  recorder->release(1);
  test::flushEvents();
  EXPECT_EQ(handed.size(), 1U);
  EXPECT_EQ(takes->stops, 1);
  EXPECT_EQ(takes->discards, 0);
}

TEST_F(Recorder, SlidingTowardsTheStartArmsCancelling) {
  struct Case {
    bool rtl;
    double towardsStart;  // the x a slide of 120 px towards the start side reaches
  };
  // The start side is on the left when rtl is false, so the slide ends at 380, and on the right
  // when it is true, at 620.
  for (const Case c : {Case{false, 500 - 120}, Case{true, 500 + 120}}) {
    SCOPED_TRACE(c.rtl);
    haptics.clear();
    notices.clear();
    handed.clear();
    *takes = {};
    pressAndRecord(1, 500);
    // Drops the pulse of the recording's start, so that the check below sees only the one for
    // arming.
    haptics.clear();
    // A slide of 119.9 px, just short of the 120 that arm.
    const double almost = c.rtl ? 619.9 : 380.1;
    recorder->move(1, c.rtl, almost);
    EXPECT_FALSE(std::get<RecordOn>(recorder->view()).cancelArmed);
    recorder->move(1, c.rtl, c.towardsStart);
    EXPECT_TRUE(std::get<RecordOn>(recorder->view()).cancelArmed);
    EXPECT_EQ(haptics, std::vector<HapticKind>{HapticKind::selection});
    recorder->move(1, c.rtl, 500);
    EXPECT_FALSE(std::get<RecordOn>(recorder->view()).cancelArmed);
    recorder->move(1, c.rtl, c.rtl ? 380 : 620);  // the other way never arms
    EXPECT_FALSE(std::get<RecordOn>(recorder->view()).cancelArmed);
    recorder->move(1, c.rtl, c.towardsStart);
    // Well over the 600 ms limit, so the discard below comes from the armed cancel and not from a
    // short take.
    clock.advance(2000);
    recorder->release(1);
    test::flushEvents();
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(takes->discards, 1);
    // A cancelled take gives no hint, unlike one that was too short.
    EXPECT_TRUE(notices.empty());
  }
}

TEST_F(Recorder, AQuickTapTellsToHoldOrThatAccessIsNowGranted) {
  // Known to be granted: a tap.
  recorder->press(1, 0);
  recorder->release(1);
  test::flushEvents();
  EXPECT_EQ(notices, (std::vector<Notice>{{"voice.holdToRecord", std::nullopt}}));
  EXPECT_TRUE(idle());
  // Both ways are right: the release may come before a take is started, or a take was started and
  // then discarded.
  EXPECT_TRUE(takes->started.empty() || takes->discards == 1);

  // Not known before, granted by the question: hold again.
  notices.clear();
  make();
  // allowed() now says no, and held keeps the question open, so the release comes before the
  // answer.
  mic.allowedAnswer = false;
  mic.held = Completer<MicAccess>();
  recorder->press(1, 0);
  recorder->release(1);
  test::flushEvents();
  // Which notice fits depends on the answer, so nothing is told while the question is open.
  EXPECT_TRUE(notices.empty());
  mic.held->complete(MicAccess::granted);
  test::flushEvents();
  EXPECT_EQ(notices, (std::vector<Notice>{{"voice.holdNow", std::nullopt}}));

  // Not known before and refused: no hold hint, only the refusal.
  notices.clear();
  make();
  // Without held the question is answered at once with access; allowedAnswer is still false from
  // the part above.
  mic.held.reset();
  mic.access = MicAccess::denied;
  recorder->press(1, 0);
  recorder->release(1);
  test::flushEvents();
  EXPECT_EQ(notices, (std::vector<Notice>{{"voice.micNeeded", "native.voice.micNeededHint"}}));
}

TEST_F(Recorder, RefusalsAndFailuresTellTheUser) {
  struct Case {
    const char* name;
    MicAccess access;
    bool throws;
    // When set, the take's start throws it, after the microphone question was granted.
    std::optional<MicUnavailable> startRefused;
    std::vector<Notice> notices;
    int micOff;
  };
  // A denial and a question that throws end alike. systemOff calls onMicOff and gives no notice,
  // whether it comes from the question or from the start, and a start refused without an access
  // value is reported as micFailed.
  const std::vector<Case> cases = {
      {"denied",
       MicAccess::denied,
       false,
       {},
       {{"voice.micNeeded", "native.voice.micNeededHint"}},
       0},
      {"asking throws",
       MicAccess::granted,
       true,
       {},
       {{"voice.micNeeded", "native.voice.micNeededHint"}},
       0},
      {"switched off", MicAccess::systemOff, false, {}, {}, 1},
      {"start refused by the switch",
       MicAccess::granted,
       false,
       MicUnavailable(MicAccess::systemOff),
       {},
       1},
      {"no device",
       MicAccess::granted,
       false,
       MicUnavailable(std::nullopt),
       {{"voice.micFailed", std::nullopt}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    micOff = 0;
    *takes = {};
    make();
    // allowedAnswer stays true in this test, so the outcomes come from request() and from the
    // start.
    mic.access = c.access;
    mic.throws = c.throws;
    // Set after the log is reset, which would clear it.
    takes->refuse = c.startRefused;
    recorder->press(1, 0);
    test::flushEvents();
    EXPECT_TRUE(idle());
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(micOff, c.micOff);
    EXPECT_TRUE(handed.empty());
  }
}

TEST_F(Recorder, ARecorderThatStopsOnItsOwnDropsTheTake) {
  pressAndRecord();
  clock.advance(1000);
  // Each take adds its completer to the log when it is made, so the last one belongs to the take
  // being recorded.
  takes->broken.back().complete();
  test::flushEvents();
  EXPECT_TRUE(idle());
  // One second is long enough to be handed on, but a take that broke off is dropped all the same.
  EXPECT_EQ(takes->discards, 1);
  EXPECT_EQ(notices, (std::vector<Notice>{{"voice.micFailed", std::nullopt}}));
}

TEST_F(Recorder, ASecondPointerIsIgnored) {
  pressAndRecord(1);
  recorder->press(2, 10);
  clock.advance(1000);
  // Only the pointer that started the take may end it.
  recorder->release(2);
  test::flushEvents();
  EXPECT_TRUE(std::holds_alternative<RecordOn>(recorder->view()));
  EXPECT_EQ(takes->started.size(), 1U);
  recorder->release(1);
  test::flushEvents();
  EXPECT_EQ(handed.size(), 1U);
}

TEST_F(Recorder, HidingTheWindowDropsTheTakeSilently) {
  pressAndRecord();
  clock.advance(2000);
  recorder->hide();
  test::flushEvents();
  EXPECT_TRUE(idle());
  EXPECT_EQ(takes->discards, 1);
  EXPECT_TRUE(notices.empty());
  // The finger that was down when the window was hidden still comes up; the take is gone, so this
  // must do nothing.
  recorder->release(1);
  // While hidden a press never records.
  recorder->press(3, 0);
  test::flushEvents();
  EXPECT_TRUE(idle());
  EXPECT_EQ(takes->started.size(), 1U);
  recorder->release(3);
  recorder->show();
  // A new press is needed after show(); the count of 2 covers this take and the first one, not the
  // press made while hidden.
  pressAndRecord(4);
  EXPECT_EQ(takes->started.size(), 2U);
}

TEST_F(Recorder, AnAbortWhileTheStartIsUnderWayDiscardsTheTake) {
  takes->startWaits = true;
  recorder->press(1, 0);
  test::flushEvents();
  EXPECT_TRUE(std::holds_alternative<RecordAsking>(recorder->view()));
  // abort answers false here, yet it is not lost: the take is discarded as soon as its start
  // completes.
  EXPECT_FALSE(recorder->abort());
  takes->heldStarts.back().complete();
  test::flushEvents();
  EXPECT_TRUE(idle());
  EXPECT_EQ(takes->discards, 1);
  EXPECT_TRUE(notices.empty());
}

TEST_F(Recorder, ATakeFinishedAfterDisposalIsDeleted) {
  // Keeps stop waiting, so that the disposal falls between the release and the finished file.
  takes->heldStop = Completer<void>();
  pressAndRecord();
  clock.advance(1000);
  recorder->release(1);
  recorder->dispose();
  // The fake writes its file only now, after the disposal, so the recorder has to remove a file
  // that nobody will be handed.
  takes->heldStop->complete();
  test::flushEvents();
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(takes->stops, 1);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(ToBars, TurnsLevelSamplesIntoFortyEightBars) {
  // No samples give no waveform at all, while silence gives 48 empty bars, so the two can be told
  // apart.
  EXPECT_EQ(toBars({}), std::nullopt);
  EXPECT_EQ(toBars({0, 0, 0}), std::vector<int>(48, 0));
  // Fewer samples than bars repeat over neighbouring bars.
  const std::vector<int> two = *toBars({0.1, 0.2});
  // Bars are scaled to the loudest sample, so 0.2 becomes 31, and each of the two samples fills 48
  // / 2 = 24 bars.
  EXPECT_EQ(std::count(two.begin(), two.end(), 31), 24);
  EXPECT_EQ(std::count(two.begin(), two.end(), 16), 24);  // 0.5 x 31 = 15.5 -> 16
  EXPECT_EQ(two.front(), 16);
  EXPECT_EQ(two.back(), 31);
  // 96 samples: each bar is the louder of a pair; the loudest is always 31.
  std::vector<double> ramp;
  for (int i = 0; i < 96; ++i) ramp.push_back(i / 95.0);
  const std::vector<int> bars = *toBars(ramp);
  // The last pair is 94/95 and 95/95, and the louder is the peak. The first is 0 and 1/95, and 31
  // / 95 = 0.33 rounds to 0.
  EXPECT_EQ(bars.back(), 31);
  EXPECT_EQ(bars.front(), 0);  // 1/95 of the peak
  EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
}

TEST(RecordClock, WritesMinutesAndSeconds) {
  // Negative times count as 0 and part seconds are cut off, so 59'999 ms is still 0:59. Minutes
  // are not padded: 760 s is 12 x 60 + 40, written 12:40.
  const std::vector<std::pair<std::int64_t, QString>> cases = {
      {-5, "0:00"},     {0, "0:00"},       {5'000, "0:05"},
      {59'999, "0:59"}, {300'000, "5:00"}, {760'000, "12:40"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(recordClock(ms), text) << ms;
}

}  // namespace
}  // namespace mirelvoss
