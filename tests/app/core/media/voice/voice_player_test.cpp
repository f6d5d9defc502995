/*
 * Drives VoicePlayer over a fake output and fake voice files, and checks which operations reach
 * the output and in what order. Calls on the player queue steps for the output; ran() lets them
 * finish and takes their record, so each expectation covers only the stretch since the last one.
 * Device events are played by emitting the signals of the newest output by hand. The clock is
 * manual, so the spacing of notices does not depend on the machine.
 */
#include "app/core/media/voice/voice_player.h"

#include <gtest/gtest.h>

#include "base/manual_clock.h"
#include "tests/app/core/media/voice/fake_audio_out.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using Ops = QStringList;

class Player : public ::testing::Test {
 protected:
  Player() {
    player = std::make_unique<VoicePlayer>(
        [this] { return std::make_unique<test::FakeAudioOut>(out); }, files, clock);
    QObject::connect(player.get(), &NotifierBase::changed, [this] { ++notices; });
  }

  // Lets the chain run and hands back what the output did since the last call.
  Ops ran() {
    // Flushed on both sides of the wait, so that work still posted when idle() is asked for, or
    // posted by the last step, is recorded as well.
    test::flushEvents();
    test::await(player->idle());
    test::flushEvents();
    Ops ops = out->ops;
    out->ops.clear();
    return ops;
  }

  // The fake files answer a local voice with its own path, so path is also what the log shows
  // after "open".
  void play(const std::string& key, VoiceSource source, const QString& path) {
    player->play(key, source, LocalVoice{path}, [this] { ++failures; });
  }

  ManualClock clock;
  std::shared_ptr<test::OutLog> out = std::make_shared<test::OutLog>();
  std::shared_ptr<test::FakeVoiceFiles> files = std::make_shared<test::FakeVoiceFiles>();
  std::unique_ptr<VoicePlayer> player;
  int notices = 0;
  int failures = 0;
};

TEST_F(Player, PlaysAndResumesEachMessageAndVoiceWhereItStopped) {
  play("A", VoiceSource::original, "/a.m4a");
  // Nothing was playing and nothing is remembered for A, so there is neither a pause nor a seek.
  EXPECT_EQ(ran(), (Ops{"open /a.m4a", "resume"}));
  ASSERT_TRUE(player->current());
  EXPECT_TRUE(player->current()->playing);
  EXPECT_FALSE(player->current()->loading);
  player->seek("A", VoiceSource::original, 4000);
  EXPECT_EQ(ran(), (Ops{"seek 4000"}));

  play("B", VoiceSource::original, "/b.m4a");
  EXPECT_EQ(ran(), (Ops{"pause", "open /b.m4a", "resume"}));
  EXPECT_EQ(player->positionOf("A", VoiceSource::original), 4000);
  EXPECT_EQ(player->current()->messageId, "B");

  // B stopped at 0: nothing is remembered for it.
  play("A", VoiceSource::original, "/a.m4a");
  EXPECT_EQ(ran(), (Ops{"pause", "open /a.m4a", "seek 4000", "resume"}));
  EXPECT_EQ(player->positionOf("B", VoiceSource::original), 0);
  // The fake output emits no positions by itself, so this 4000 comes from what the player
  // remembered.
  EXPECT_EQ(player->current()->positionMs, 4000);

  // Another voice of A keeps its own position.
  player->seek("A", VoiceSource::translated, 1500);
  play("A", VoiceSource::translated, "/a-tr.mp3");
  EXPECT_EQ(ran(), (Ops{"pause", "open /a-tr.mp3", "seek 1500", "resume"}));
  EXPECT_EQ(player->positionOf("A", VoiceSource::original), 4000);
  play("A", VoiceSource::original, "/a.m4a");
  EXPECT_EQ(ran(), (Ops{"pause", "open /a.m4a", "seek 4000", "resume"}));
  EXPECT_EQ(player->positionOf("A", VoiceSource::translated), 1500);
}

TEST_F(Player, OnlyTheLastOfTwoQuickPlaysIsOpened) {
  files->held["/slow.m4a"] = Completer<QString>();
  play("A", VoiceSource::original, "/slow.m4a");
  play("B", VoiceSource::original, "/fast.m4a");
  EXPECT_EQ(ran(), (Ops{"open /fast.m4a", "resume"}));
  files->held["/slow.m4a"].complete("/slow.m4a");
  // The late answer for A finds B chosen, so its file must not be opened.
  EXPECT_EQ(ran(), Ops{});
  EXPECT_EQ(player->current()->messageId, "B");
  EXPECT_TRUE(player->current()->playing);
}

TEST_F(Player, OutputStepsRunOneAfterAnother) {
  out->holdOpens = true;
  play("A", VoiceSource::original, "/a.m4a");
  test::flushEvents();
  player->pause();  // while loading: the file opens but does not play
  play("B", VoiceSource::original, "/b.m4a");
  test::flushEvents();
  EXPECT_EQ(out->ops, (Ops{"open /a.m4a"}));  // nothing overtakes the open under way
  // Cleared before the first open is let go, or B's open would be held as well with nothing to
  // release it.
  out->holdOpens = false;
  out->heldOpens.front().complete();
  // The first open is still listed because ops was read above without being cleared. A has no
  // resume, since it was paused before its open finished, and B needs no pause, since A never
  // played.
  EXPECT_EQ(ran(), (Ops{"open /a.m4a", "open /b.m4a", "resume"}));
  EXPECT_EQ(player->current()->messageId, "B");
}

TEST_F(Player, PauseWhileLoadingCancelsTheStart) {
  out->holdOpens = true;
  play("A", VoiceSource::original, "/a.m4a");
  test::flushEvents();
  player->pause();
  // The state changes at once, though the output is still busy with the open.
  EXPECT_FALSE(player->current()->loading);
  out->heldOpens.front().complete();
  EXPECT_EQ(ran(), (Ops{"open /a.m4a"}));
  EXPECT_FALSE(player->current()->playing);
  // A later play of the same file does not open it again.
  out->holdOpens = false;
  play("A", VoiceSource::original, "/a.m4a");
  EXPECT_EQ(ran(), (Ops{"resume"}));
}

TEST_F(Player, APlaybackThatEndsStartsAgainFromTheBeginning) {
  play("A", VoiceSource::original, "/a.m4a");
  ran();
  AudioOut* o = out->last;
  ASSERT_NE(o, nullptr);
  emit o->durations(5000);
  EXPECT_EQ(player->current()->durationMs, 5000);
  emit o->positions(4900);
  emit o->completions();
  EXPECT_FALSE(player->current());
  EXPECT_EQ(player->positionOf("A", VoiceSource::original), 0);
  play("A", VoiceSource::original, "/a.m4a");
  // The end dropped the position 4900 and the opened file, so the file is opened again and no seek
  // comes before resume.
  EXPECT_EQ(ran(), (Ops{"open /a.m4a", "resume"}));
}

TEST_F(Player, PositionsNotifyAtMostEvery100MsWhilePlayingAndAtOnceWhenPaused) {
  play("A", VoiceSource::original, "/a.m4a");
  ran();
  AudioOut* o = out->last;
  notices = 0;
  emit o->positions(10);  // the first one is always published
  // Spacing follows the clock, not the positions: 40 comes 0 ms and 70 comes 60 ms after the
  // notice for 10, so both stay quiet, while 110 comes at 60 + 40 = 100 ms and is published.
  emit o->positions(40);
  clock.advance(60);
  emit o->positions(70);
  EXPECT_EQ(notices, 1);
  // The position is kept up to date even when no notice is sent for it.
  EXPECT_EQ(player->current()->positionMs, 70);
  clock.advance(40);
  emit o->positions(110);
  EXPECT_EQ(notices, 2);
  player->pause();
  notices = 0;
  player->seek("A", VoiceSource::original, 3000);
  // The clock has not moved since the seek; being paused is what lets this one through.
  emit o->positions(3000);
  EXPECT_EQ(notices, 2);  // the seek and its position
}

TEST_F(Player, StopForgetsTheMessagesPositions) {
  player->seek("A", VoiceSource::original, 1000);
  player->seek("A", VoiceSource::theirs, 2000);
  notices = 0;
  player->stop("A");
  // Two positions are dropped with a single notice.
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(player->positionOf("A", VoiceSource::original), 0);
  EXPECT_EQ(player->positionOf("A", VoiceSource::theirs), 0);
  play("A", VoiceSource::original, "/a.m4a");
  ran();
  player->stop("A");
  EXPECT_FALSE(player->current());
  EXPECT_EQ(ran(), (Ops{"stop"}));
}

TEST_F(Player, FailuresStopThePlaybackAndCallBack) {
  // A file that cannot be had.
  files->missing << "/gone.m4a";
  play("A", VoiceSource::original, "/gone.m4a");
  ran();
  EXPECT_EQ(failures, 1);
  // A failure leaves the message current but at rest, unlike an end, which clears current.
  EXPECT_FALSE(player->current()->playing);
  EXPECT_FALSE(player->current()->loading);
  // A file the output refuses.
  out->refused << "/bad.m4a";
  play("B", VoiceSource::original, "/bad.m4a");
  // The fake logs the open before it throws, so the open is seen but no resume follows.
  EXPECT_EQ(ran(), (Ops{"open /bad.m4a"}));
  EXPECT_EQ(failures, 2);
  // An error while playing.
  play("C", VoiceSource::original, "/c.m4a");
  ran();
  emit out->last->failures("MediaPlayerError(1)");
  EXPECT_EQ(failures, 3);
  EXPECT_FALSE(player->current()->playing);
  // The file is opened again on the next play.
  play("C", VoiceSource::original, "/c.m4a");
  EXPECT_EQ(ran(), (Ops{"open /c.m4a", "resume"}));
}

TEST_F(Player, ChosenSourcesAreRemembered) {
  EXPECT_EQ(player->chosenOf("A"), std::nullopt);
  player->choose("A", VoiceSource::translated);
  EXPECT_EQ(player->chosenOf("A"), VoiceSource::translated);
}

TEST_F(Player, DisposingReleasesTheOutputAfterItsSteps) {
  play("A", VoiceSource::original, "/a.m4a");
  player->dispose();
  // The steps of A were still queued when dispose was called; the output is released once they are
  // through.
  ran();
  EXPECT_TRUE(out->disposed);
  notices = 0;
  play("B", VoiceSource::original, "/b.m4a");
  EXPECT_EQ(notices, 0);
  // A play after dispose changes nothing, so A is still the current message.
  EXPECT_EQ(player->current()->messageId, "A");
}

}  // namespace
}  // namespace mirelvoss
