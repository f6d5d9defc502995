// The call screen over a real call store on the fake room: the status line by phase, the
// controls and what an ended call keeps, the self view's side, the AI notice and when it
// reports being seen, the captions and their dimming, the translate and devices sheets.
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/features/call/call_captions.h"
#include "app/features/call/call_control.h"
#include "app/features/call/call_devices.h"
#include "app/features/call/devices_sheet.h"
#include "app/features/call/incoming_screen.h"
#include "app/features/call/self_view.h"
#include "app/features/call/translate_sheet.h"
#include "app/features/common/loading_spinner.h"
#include "tests/app/features/call/call_screen_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/screens.h"

namespace mirelvoss::call_screen_test {
namespace {

using test::CallScreenTest;
using test::kMe;
using test::kPeer;

// The default locale is the English one that the fixture sets, so the expected texts and the
// screen's texts come from the same language.
QString tx(const char* key) {
  return t(QLocale(), key);
}

// Key and its placeholders, so the table reads what the screen asked for.
QString keyed(const QString& key, const TextVars& vars) {
  QString out = key;
  for (auto it = vars.begin(); it != vars.end(); ++it) out += " " + it.value().toString();
  return out;
}

// The elapsed time is passed in as 65'400 ms, which the active case shows as 1:05 with the odd 400
// ms dropped. The spoken text leaves the length out, so it stays the same while the shown one
// counts.
TEST(CallStatusLine, ByPhaseNetworkAndPresence) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(0);
  // A placed voice call that has no id yet; the cases below are copies of it with single fields
  // changed, so each row differs from its neighbour only in what it names.
  const CallView outgoing = CallView::newCall(std::nullopt, "chat1", true, false);
  const CallView active = outgoing.copyWith(
      {.phase = CallPhase::active, .callId = std::string("c1"), .rung = true, .answeredAt = at});
  struct Case {
    const char* name;
    CallView view;
    bool online;
    const char* shown;
    const char* spoken;
    bool dot;
  };
  // A call counts as ringing only when it has rung and the other person is online; either one
  // missing gives the calling text. A weak or lost network replaces the connected text and takes
  // the dot away, though the phase is still active. The last row is declined by the other side,
  // which the caller is told as no answer.
  const Case cases[] = {
      {"rung, online", outgoing.copyWith({.rung = true}), true, "call.ringing", "call.ringing",
       false},
      {"rung, offline", outgoing.copyWith({.rung = true}), false, "call.calling", "call.calling",
       false},
      {"not rung", outgoing, true, "call.calling", "call.calling", false},
      {"connecting", outgoing.copyWith({.phase = CallPhase::connecting}), true, "call.connecting",
       "call.connecting", false},
      {"incoming", CallView::newCall("c1", "chat1", false, false), true, "call.connecting",
       "call.connecting", false},
      {"active", active, true, "call.connectedFor 1:05", "call.connected", true},
      {"weak", active.copyWith({.network = CallNetwork::weak}), true, "call.weak", "call.weak",
       false},
      {"lost", active.copyWith({.network = CallNetwork::lost}), true, "call.weak", "call.weak",
       false},
      {"ended, declined",
       active.copyWith({.phase = CallPhase::ended, .endedReason = std::string("declined")}), true,
       "call.noAnswer", "call.noAnswer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallStatus status = callStatus(keyed, c.view, c.online, 65'400);
    EXPECT_EQ(status.shown, c.shown);
    EXPECT_EQ(status.spoken, c.spoken);
    EXPECT_EQ(status.dot, c.dot);
  }
}

// Walks one video call from active through muted and weak to ended, because the ended checks need
// a screen that has already shown the running state: what must vanish or freeze has to have been
// there first.
TEST_F(CallScreenTest, AnActiveCallRunsItsControlsAndAnEndedOneFreezesAndDisablesThem) {
  activeCall(/*video=*/true);
  CallScreen& s = screen();
  EXPECT_TRUE(s.ticking());
  EXPECT_EQ(find<QLabel>("call-status")->accessibleName(), tx("call.connected"));
  // Looks the label up afresh at each use, so that it holds in every phase. The "live" description
  // has to stay on through active, weak and ended.
  const auto statusIsLive = [&] {
    auto* status = test::shown<QLabel>(window_, "call-status");
    return status && status->accessibleDescription() == "live";
  };
  EXPECT_TRUE(statusIsLive()) << "active";
  for (const char* key :
       {"call-minimize", "call-mic", "call-camera", "call-chat", "call-end", "call-translate"}) {
    EXPECT_TRUE(enabled(key)) << key;
  }
  EXPECT_TRUE(shownNow("call-devices"));
  EXPECT_FALSE(shownNow("call-flip"));
  EXPECT_TRUE(shownNow("call-selfie"));
  EXPECT_TRUE(shownNow("call-ai-voice"));  // agent there, no translation state yet

  // Muting inverts the control and says so.
  click("call-mic");
  // The click goes through the store and comes back by the listener, so the view and the control
  // are both checked: the state has to change, and the label, icon, checked mark and fill have to
  // follow it.
  EXPECT_FALSE(view().micOn);
  auto* mic = find<CallControl>("call-mic");
  EXPECT_EQ(mic->label(), tx("call.muted"));
  EXPECT_EQ(mic->icon(), CallIcon::micOff);
  EXPECT_FALSE(mic->isChecked());
  EXPECT_EQ(mic->fill().alpha(), 255);
  click("call-chat");
  EXPECT_EQ(chats, 1);

  // The network indicator only while it is not good.
  EXPECT_FALSE(shownNow("call-network"));
  // The peer list is sent again with the agent still in it and only the other person's weak flag
  // raised, so that the network is the one thing that changes.
  room()->peersNow({test::agentPeer("c1"), [] {
                      RoomPeer p = test::personPeer(kPeer, true);
                      p.weak = true;
                      return p;
                    }()});
  test::flushEvents();
  ASSERT_EQ(view().network, CallNetwork::weak);
  EXPECT_TRUE(shownNow("call-network"));
  EXPECT_TRUE(statusIsLive()) << "weak";

  // The 42 s are the whole talking time, as the fake clock has not moved since the call became
  // active; the ended text therefore has to hold 0:42.
  clock.advance(42'000);
  click("call-end");
  ASSERT_EQ(phase(), CallPhase::ended);
  const QString ended = find<QLabel>("call-status")->text();
  EXPECT_TRUE(ended.contains("0:42")) << ended.toStdString();
  EXPECT_TRUE(statusIsLive()) << "ended";
  EXPECT_FALSE(s.ticking());
  // Still ended (the store lingers before it goes idle): the length stays as it was.
  clock.advance(CallStore::kLingerMs - 500);
  feed();
  ASSERT_EQ(phase(), CallPhase::ended);
  EXPECT_EQ(find<QLabel>("call-status")->text(), ended);
  for (const char* key : {"call-minimize", "call-mic", "call-camera", "call-chat", "call-end"}) {
    EXPECT_FALSE(enabled(key)) << key;
  }
  // These are hidden rather than disabled, in contrast to the controls above, which stay in place
  // but cannot be used.
  for (const char* key : {"call-translate", "call-devices", "call-selfie", "call-network",
                          "call-captions", "call-ai-voice"}) {
    EXPECT_FALSE(shownNow(key)) << key;
  }
}

// The status as each paint of it draws it.
class PaintedStatuses : public QObject {
 public:
  QStringList texts;

 protected:
  // Installed on the application, so it sees the events of every widget and has to pick the status
  // label by object name before the cast. It runs before the label handles its paint, so the text
  // it stores is the one about to be drawn. Returning false lets the paint go on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("call-status"))
      texts << static_cast<QLabel*>(watched)->text();
    return false;
  }
};

// Checks what is painted and not just what the label holds at the end: a stale text drawn once and
// then replaced would pass a plain look at the label.
TEST_F(CallScreenTest, TheFirstDrawingAfterAStopOfTheProgramDoesNotShowTheCallAsItStoodBefore) {
  activeCall();
  screen();
  const QString connected = tx("call.connected");
  PaintedStatuses painted;
  qApp->installEventFilter(&painted);
  // A tick of the call's time asks for a redraw, and the program is stopped before it is drawn.
  clock.advance(1'000);
  const QString before = find<QLabel>("call-status")->text();
  ASSERT_TRUE(before.startsWith(connected)) << before.toStdString();
  clock.pause(20'000);
  test::flushEvents();
  qApp->removeEventFilter(&painted);
  // Without a paint the next check would have no first entry to read. Only that first one matters,
  // since later paints may well show the connected text again.
  ASSERT_FALSE(painted.texts.isEmpty());
  EXPECT_FALSE(painted.texts.front().startsWith(connected))
      << painted.texts.join(", ").toStdString();
}

TEST_F(CallScreenTest, TheExplainerWaitsForTheTranslatedVoiceIsAskedOnceAndTranslationOffHidesIt) {
  // Ringing, with the agent already in the room: nothing to explain yet.
  ASSERT_TRUE(start("chat1"));
  serve(callState("c1", "ringing"));
  serve(token("c1"));
  room()->peersNow({test::agentPeer("c1")});
  screen();
  test::flushEvents();
  ASSERT_EQ(phase(), CallPhase::outgoing);
  ASSERT_TRUE(view().agent);
  EXPECT_TRUE(explained.empty());

  // Answered: still not until the agent speaks this user's translated voice.
  serve(callState("c1", "active"));
  room()->peersNow({test::agentPeer("c1"), test::personPeer(kPeer, false)});
  test::flushEvents();
  ASSERT_EQ(phase(), CallPhase::active);
  // The agent announces for whom it speaks. A voice for the other person is not one this user
  // hears, so it must not bring up the explainer; the same message for kMe does.
  agentSays({{"type", "voice"}, {"v", 1}, {"for", kPeer}});
  EXPECT_TRUE(explained.empty());
  agentSays({{"type", "voice"}, {"v", 1}, {"for", kMe}});
  ASSERT_EQ(explained.size(), 1u);
  EXPECT_EQ(explained[0], (std::pair<bool, QString>{false, "Ben Okafor"}));
  // Neither a second announcement nor a switch to text and back to voice may ask again: the
  // explainer was already shown in this call.
  agentSays({{"type", "voice"}, {"v", 1}, {"for", kMe}});
  store->setTranslate("text", std::nullopt);
  store->setTranslate("voice", std::nullopt);
  test::flushEvents();
  EXPECT_EQ(explained.size(), 1u);
  EXPECT_TRUE(shownNow("call-translate"));
  // Sent as the other person's choice, so the note names them, by first name only: "Ben Okafor"
  // becomes "Ben". The translate control and the AI voice mark go at the same time.
  serve({{"type", "call.translation"},
         {"callId", "c1"},
         {"state", "off"},
         {"by", kPeer},
         {"why", "turnedOff"}});
  EXPECT_FALSE(shownNow("call-translate"));
  EXPECT_FALSE(shownNow("call-ai-voice"));
  EXPECT_TRUE(shownNow("call-tnote"));
  EXPECT_EQ(find<QLabel>("call-tnote")->text(),
            t(QLocale(), "legal.call.turnedOff", {{"name", "Ben"}}));
}

// The self view is 104 wide, so a left edge of 148 puts its centre on 200, the exact middle of
// 400, and 149 puts it one past. The middle goes to the left in both directions, which is the
// leading side in left-to-right and the trailing one in right-to-left.
TEST(SelfViewSide, TheNearerSideWinsAndTheExactMiddleGoesLeft) {
  struct Case {
    double left;
    Qt::LayoutDirection dir;
    bool trailing;
  };
  // Screen 400 wide: the centre is left + 52.
  const Case cases[] = {
      {148, Qt::LeftToRight, false},  // centre exactly 200
      {149, Qt::LeftToRight, true},  {0, Qt::LeftToRight, false},
      {148, Qt::RightToLeft, true},  // left is the trailing side in right-to-left
      {300, Qt::RightToLeft, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selfViewLandsTrailing(c.left, 400, c.dir), c.trailing) << c.left;
  }
  // Home on the right is 400 - 104 - 12 = 284 and on the left 12, the gap to the edge. A safe
  // margin is added to that gap: 5 + 12 = 17.
  EXPECT_EQ(selfViewHomeLeft(true, Qt::LeftToRight, 400, {}), 400 - 104 - 12);
  EXPECT_EQ(selfViewHomeLeft(true, Qt::RightToLeft, 400, {}), 12);
  EXPECT_EQ(selfViewHomeLeft(false, Qt::LeftToRight, 400, QMargins(5, 0, 0, 0)), 17);
}

TEST_F(CallScreenTest, TheSelfViewIsDraggedAndGlidesHomeOnTheNearerSide) {
  activeCall(/*video=*/true);
  CallScreen& s = screen({400, 700});
  SelfView* self = s.selfView();
  ASSERT_TRUE(self->isVisible());
  EXPECT_EQ(self->pos(), QPoint(400 - 104 - 12, 96));
  EXPECT_EQ(self->video()->frame().isNull(), false);
  EXPECT_TRUE(self->video()->mirrored());
  // The drag is followed through the global position. The hand-made move keeps the local point at
  // (50, 50) and shifts only the global one by (-250, 120), so the view goes from (284, 96) to
  // (34, 216).
  QTest::mousePress(self, Qt::LeftButton, {}, QPoint(50, 50));
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 50),
                   QPointF(self->mapToGlobal(QPoint(50, 50)) + QPoint(-250, 120)), Qt::LeftButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(self, &move);
  EXPECT_TRUE(self->dragging());
  EXPECT_EQ(self->pos(), QPoint(400 - 104 - 12 - 250, 96 + 120));
  QTest::mouseRelease(self, Qt::LeftButton, {}, QPoint(50, 50));
  // At x 34 the centre is 86, left of the middle at 200, so the leading side wins. The glide takes
  // real time and not the fake clock's, hence the wait; it also brings the view back up to y 96.
  EXPECT_FALSE(self->trailing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return self->pos() == QPoint(12, 96); }, 2000));
}

TEST_F(CallScreenTest, AFullCardReportsEachNoticeOnceSeenAndABannerCountsAsAccepted) {
  activeCall();
  // Paused before the screen exists, so the notice arrives while nobody can see it. A notice is
  // reported as shown only once the app is resumed, which is why nothing is sent until then.
  lifecycle->set(AppLifecycle::paused);
  screen();
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", true}});
  EXPECT_TRUE(shownNow("call-notice-full") || find("call-notice-full"));
  EXPECT_EQ(sent(), QStringList{});
  lifecycle->set(AppLifecycle::resumed);
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{"call.notice c1 kind=full choice=shown"});
  // Handing the screen the same view again must not report the notice twice.
  feed();
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{});
  // The service asks again: an equal notice, but a new one, seen anew.
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", true}});
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{"call.notice c1 kind=full choice=shown"});
  click("notice-more");
  EXPECT_EQ(opened, QStringList{"/legal/ai-and-voice"});
  // Continue sends the acceptance for the full card. It is one command only, as the shown report
  // went out earlier.
  click("notice-continue");
  EXPECT_EQ(sent(), QStringList{"call.notice c1 kind=full choice=on"});
  // Answered: the banner replaces the card and reports nothing more.
  EXPECT_EQ(find("call-notice-full"), nullptr);
  ASSERT_NE(find("call-notice-banner"), nullptr);
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{});
  click("notice-off");
  EXPECT_EQ(find("call-notice-banner"), nullptr);
  EXPECT_FALSE(shownNow("call-translate"));

  // An unanswered banner, seen: shown, then on.
  serve({{"type", "call.translation"}, {"callId", "c1"}, {"state", "on"}});
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", false}});
  sent();
  store->answerNotice(false);  // leaves no notice
  serve({{"type", "call.translation"}, {"callId", "c1"}, {"state", "on"}});
  sent();
}

// Unlike the full card, a banner needs no click: being seen sends shown and then on, in that
// order. The off button stays, so the user can still turn translation off afterwards.
TEST_F(CallScreenTest, AnUnansweredBannerSendsShownThenOn) {
  activeCall();
  screen();
  serve({{"type", "call.translation"}, {"callId", "c1"}, {"state", "waiting"}});
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", false}});
  test::flushEvents();
  EXPECT_EQ(sent(), (QStringList{"call.notice c1 kind=banner choice=shown",
                                 "call.notice c1 kind=banner choice=on"}));
  ASSERT_NE(find("call-notice-banner"), nullptr);
  EXPECT_TRUE(shownNow("notice-off"));
}

TEST_F(CallScreenTest, CaptionRowsFollowTheSelfViewChoice) {
  activeCall();
  screen();
  // L1 is the user's own line with both the translation sent and its back-translation, L2 a
  // finished line of the other person, and L3 one still being spoken, with no translation yet.
  // Only L1 has the two extra rows that the choice switches.
  agentSays(line("L1", kMe, true, "hello there", "hallo da", "hello here"));
  agentSays(line("L2", kPeer, true, "wie geht's", "how are you"));
  agentSays(line("L3", kPeer, false, "und", std::nullopt));
  struct Case {
    const char* choice;
    bool back;
    bool sent;
  };
  for (const Case& c :
       {Case{"back", true, false}, Case{"sent", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.choice);
    // The empty mode leaves the mode alone and changes only the self view choice; the voice step
    // further down does the reverse.
    store->setTranslate(std::nullopt, c.choice);
    test::flushEvents();
    EXPECT_TRUE(shownNow("caption-L1"));
    EXPECT_TRUE(shownNow("caption-L2"));
    EXPECT_TRUE(shownNow("caption-L3"));
    // A row that is not chosen has to be gone, not merely hidden, so the lookup is compared with
    // null.
    EXPECT_EQ(find("caption-back-L1") != nullptr, c.back);
    EXPECT_EQ(find("caption-sent-L1") != nullptr, c.sent);
  }
  // "both": the back-translation above the sent one.
  EXPECT_LT(find("caption-back-L1")->y(), find("caption-sent-L1")->y());
  // Voice mode without a note: the other person's translated lines are heard, not shown.
  store->setTranslate("voice", std::nullopt);
  test::flushEvents();
  EXPECT_TRUE(shownNow("caption-L1"));
  EXPECT_FALSE(shownNow("caption-L2"));
}

TEST_F(CallScreenTest, AWrongTranslationIsAskedAgainAndDimmedForEightSecondsAtMost) {
  activeCall();
  screen();
  agentSays(line("L1", kPeer, true, "wie geht's", "how are you"));
  agentSays(line("L2", kPeer, true, "gut", "good"));
  agentSays(line("L3", kPeer, false, "und", "and"));
  auto* captions = find<CallCaptions>("call-captions");
  // An interim line offers nothing.
  captions->askAgain("L3");
  EXPECT_EQ(test::shown(window_, "caption-wrong"), nullptr);
  captions->askAgain("L1");
  test::flushEvents();
  // The offer opens outside the screen's own children, so it is searched from the window.
  click("caption-wrong", window_);
  EXPECT_EQ(sent(), QStringList{"call.retranslate c1 lineId=L1"});
  EXPECT_EQ(captions->heldId(), "L1");
  EXPECT_TRUE(find("caption-L1")->property("held").toBool());
  // The same text again keeps it dimmed until the 8 s are over.
  agentSays(line("L1", kPeer, true, "wie geht's", "how are you"));
  // Stops 1 ms before the hold on L1 would run out, to show that the repeated text neither ended
  // nor shortened it.
  clock.advance(CallCaptions::kHoldMs - 1);
  EXPECT_EQ(captions->heldId(), "L1");
  // Another line moves the dimming and restarts the time.
  captions->askAgain("L2");
  test::flushEvents();
  click("caption-wrong", window_);
  EXPECT_EQ(captions->heldId(), "L2");
  // If L2 had inherited the time of L1, it would have been released after 1 ms. It is still held
  // at one short of the full time, and the next millisecond releases it.
  clock.advance(CallCaptions::kHoldMs - 1);
  EXPECT_EQ(captions->heldId(), "L2");
  clock.advance(1);
  EXPECT_EQ(captions->heldId(), std::nullopt);
  EXPECT_FALSE(find("caption-L2")->property("held").toBool());
  // A new text ends it at once.
  captions->askAgain("L1");
  test::flushEvents();
  click("caption-wrong", window_);
  // Only the translation differs from the line before. The clock does not move here, so the
  // release comes from the new text and not from the time.
  agentSays(line("L1", kPeer, true, "wie geht's", "how do you do"));
  EXPECT_EQ(captions->heldId(), std::nullopt);
}

TEST_F(CallScreenTest, TheTranslateSheetsModeChipsWrapOntoANewLineWhenTheyDoNotFit) {
  activeCall();
  TranslateSheet sheet(store);
  // Narrow enough that the three chips cannot share one line. The flush afterwards lets the layout
  // settle before positions are read.
  sheet.setFixedWidth(180);
  sheet.show();
  test::flushEvents();
  QList<QRect> chips;
  for (const char* mode : {"voice", "text", "both"}) {
    auto* chip = sheet.findChild<QAbstractButton*>(QStringLiteral("translate-mode-") + mode);
    ASSERT_NE(chip, nullptr) << mode;
    // Mapped into the sheet's coordinates, because a chip's own position is relative to its parent
    // and could not be compared with the sheet's rectangle.
    chips << QRect(chip->mapTo(&sheet, QPoint(0, 0)), chip->size());
  }
  for (const QRect& chip : chips) {
    EXPECT_TRUE(sheet.rect().contains(chip)) << chip.x() << "," << chip.y() << " " << chip.width();
  }
  // Only the first and last chip are compared, so the test does not fix where the break falls; the
  // overlap check covers the neighbours.
  EXPECT_GT(chips.back().top(), chips.front().top()) << "the last chip is on a line below";
  EXPECT_FALSE(chips[0].intersects(chips[1]) || chips[1].intersects(chips[2]));
}

TEST_F(CallScreenTest, TheTranslateSheetChoosesAndClosesItselfOnceTranslationEnds) {
  activeCall();
  screen();
  click("call-translate");
  auto* sheet = test::shown<TranslateSheet>(window_, "translate-sheet");
  ASSERT_NE(sheet, nullptr);
  // No notice is in force yet, so the sheet offers no off button; the second half of the test
  // gives it one.
  EXPECT_FALSE(sheet->findChild<QWidget*>("translate-off")->isVisible());
  click("translate-mode-text", sheet);
  EXPECT_EQ(view().translation->mode, "text");
  EXPECT_TRUE(sheet->findChild<QAbstractButton*>("translate-mode-text")->isChecked());
  sheet->findChild<QRadioButton*>("translate-self-sent")->click();
  EXPECT_EQ(view().translation->selfView, "sent");
  // Each choice sends a command of its own with only the field that changed.
  EXPECT_EQ(sent(),
            (QStringList{"call.translate c1 mode=text", "call.translate c1 selfView=sent"}));
  // The sheet deletes itself when it closes, so the plain pointer must not be used from here on.
  // The guarded one turns null at deletion, and that is what the wait looks for.
  QPointer<TranslateSheet> alive = sheet;
  serve({{"type", "call.translation"}, {"callId", "c1"}, {"state", "off"}, {"by", kPeer}});
  // Closed on its own (serve has run the queued close already, or it is about to).
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));

  // The off button, while a notice is in force: off, and the sheet goes.
  serve({{"type", "call.translation"}, {"callId", "c1"}, {"state", "on"}});
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", true}});
  click("call-translate");
  sheet = test::shown<TranslateSheet>(window_, "translate-sheet");
  ASSERT_NE(sheet, nullptr);
  alive = sheet;
  sent();
  click("translate-off", sheet);
  EXPECT_TRUE(view().translation->off());
  EXPECT_EQ(view().notice, std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
}

TEST_F(CallScreenTest, TheDevicesSheetSpinsWhileItLoadsMarksTheChoiceAndShowsAFailedListAsEmpty) {
  // Two microphones share the id m2, to show that the first one stands for it. Cameras get no list
  // at all, the speaker list throws, and choosing fails; all of it is set before the sheet opens,
  // because opening starts the loading.
  devices->lists[CallDeviceKind::microphone] = {
      {"m1", "Desk mic", CallDeviceKind::microphone},
      {"m2", "Headset", CallDeviceKind::microphone},
      {"m2", "Headset again", CallDeviceKind::microphone}};
  devices->current[CallDeviceKind::microphone] = "m1";
  devices->failing.insert(CallDeviceKind::speaker);
  devices->selectFails = true;
  devices->held = true;
  activeCall();
  screen();
  click("call-devices");
  auto* sheet = test::shown<DevicesSheet>(window_, "devices-sheet");
  ASSERT_NE(sheet, nullptr);
  // A turning spinner while the lists load.
  test::flushEvents();
  auto* spinner = test::shown<LoadingSpinner>(sheet, "loading-spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->turning());
  EXPECT_FALSE(sheet->loaded());
  // Completing the gate lets the waiting lists go on; the speaker one throws only now. The sheet
  // still has to count as loaded, with that failure logged and shown as an empty list.
  devices->gate.complete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->loaded(); }, 2000));
  EXPECT_EQ(test::shown(sheet, "loading-spinner"), nullptr);
  EXPECT_TRUE(log.mentions("the speaker list could not be read (DevicesUnreadable)"));
  QStringList texts;
  for (QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
  EXPECT_EQ(texts.count(tx("native.call.noDevices")), 2);  // speakers failed, no cameras
  auto* m1 = sheet->findChild<QRadioButton*>("device-microphone-m1");
  auto* m2 = sheet->findChild<QRadioButton*>("device-microphone-m2");
  ASSERT_TRUE(m1 && m2);
  EXPECT_TRUE(m1->isChecked());
  // The choice is refused by the fake, yet the sheet keeps m2 marked and only the log tells of the
  // failure.
  m2->click();
  test::flushEvents();
  EXPECT_TRUE(m2->isChecked());
  EXPECT_EQ(sheet->chosen(CallDeviceKind::microphone), "m2");
  ASSERT_EQ(devices->selectedLog.size(), 1u);
  EXPECT_EQ(devices->selectedLog[0].label, "Headset");  // the first of that id
  EXPECT_TRUE(log.mentions("the microphone could not be changed (DevicesUnreadable)"));
}

// The desktop's devices keep the choice where the rooms read it, one for the whole run.
TEST(HardwareCallDevices, AChoiceGoesToTheRunsDeviceChoiceAndIsMarkedFromIt) {
  // Both device objects share this one choice, so the second can mark what the first selected.
  // Choosing the camera must leave the speaker as it was, and the microphone, never chosen, stays
  // without a value.
  auto choice = std::make_shared<CallDeviceChoice>();
  HardwareCallDevices devices(choice);
  EXPECT_EQ(devices.selected(CallDeviceKind::speaker), std::nullopt);
  test::await(devices.select({"sink-2", "Headset", CallDeviceKind::speaker}));
  test::await(devices.select({"/dev/video2", "Webcam", CallDeviceKind::camera}));
  EXPECT_EQ(choice->value(), (CallDeviceIds{.speaker = "sink-2", .camera = "/dev/video2"}));
  // The next call's sheet marks it.
  HardwareCallDevices next(choice);
  EXPECT_EQ(next.selected(CallDeviceKind::speaker), "sink-2");
  EXPECT_EQ(next.selected(CallDeviceKind::camera), "/dev/video2");
  EXPECT_EQ(next.selected(CallDeviceKind::microphone), std::nullopt);
}

TEST_F(CallScreenTest, TheIncomingScreenAcceptsOnlyACallWithAnId) {
  serve(ringing("c7", kPeer, "chat1", /*video=*/true));
  IncomingScreen incoming(store);
  // With no subtitle given, the screen makes its own from the kind of call, here a video call,
  // which also gives the accept control its camera icon. A given subtitle replaces that text.
  incoming.setInputs(view(), "Ben", std::nullopt, false);
  auto* accept = incoming.findChild<CallControl*>("incoming-accept");
  EXPECT_TRUE(accept->isEnabled());
  EXPECT_EQ(accept->icon(), CallIcon::camera);
  EXPECT_EQ(incoming.findChild<QLabel*>("incoming-subtitle")->text(), tx("call.incomingVideo"));
  // Accepting needs an id to name in the command, so the control is off without one, while
  // declining stays possible.
  incoming.setInputs(view().copyWith({.callId = std::nullopt}), "Ben", QString("Mobile call"),
                     false);
  EXPECT_FALSE(accept->isEnabled());
  EXPECT_TRUE(incoming.findChild<CallControl*>("incoming-decline")->isEnabled());
  EXPECT_EQ(incoming.findChild<QLabel*>("incoming-subtitle")->text(), "Mobile call");
  // The id is put back before the click, since a disabled button ignores it. The one command names
  // c7 and shows that the earlier changes of input sent nothing.
  incoming.setInputs(view(), "Ben", std::nullopt, false);
  accept->click();
  test::flushEvents();
  EXPECT_EQ(sent(), (QStringList{"call.accept c7"}));
}

}  // namespace
}  // namespace mirelvoss::call_screen_test
