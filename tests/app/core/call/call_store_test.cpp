// The call store's memories and crossings over the real socket: early hang-ups, remembered
// ids, pending accepts, two people calling each other, notes and dialogs, bad input, the
// platform's call host, and the build's rules.
#include "app/core/session/session.h"
#include "tests/app/core/call/call_fixture.h"
#include "tests/support/me_fixture.h"

namespace mirelvoss {
namespace {

using test::CallStoreTest;

TEST_F(CallStoreTest, AHangUpBeforeTheIdEndsTheCallWhenItsTokenComes) {
  ASSERT_TRUE(start());
  ASSERT_EQ(sent(), QStringList{"call.start chat1 voice"});
  store->hangUp();
  EXPECT_EQ(phase(), CallPhase::ended);
  EXPECT_EQ(view().endedReason, "cancelled");
  EXPECT_EQ(sent(), QStringList{});

  // The call's state within 55 s is only noted; its token is answered with the end.
  clock.advance(CallStore::kEarlyHangUpMs - 1);
  serve(callState("c1", "ringing"));
  serve(token("c1"));
  EXPECT_EQ(sent(), QStringList{"call.end c1"});
  EXPECT_TRUE(rooms.empty());
  EXPECT_EQ(store->rememberedIds(), std::vector<std::string>{"c1"});
  // Its later events are those of an ended call.
  serve(ringing("c1"));
  EXPECT_EQ(phase(), CallPhase::idle);
}

TEST_F(CallStoreTest, TheCallsLengthCountsOnlyTheTimeTheTwoHearEachOther) {
  auto talked = [&] {
    const CallView& v = view();
    return v.talkedMs + (v.talkingSince ? v.talkingSince->msecsTo(clock.now()) : 0);
  };
  serve(ringing("c1"));
  ASSERT_TRUE(store->accept("c1"));
  serve(token("c1"));
  serve(callState("c1", "active", test::kPeer));
  ASSERT_EQ(rooms.size(), 1u);
  // Answered; their media takes a moment to come.
  clock.advance(1'500);
  EXPECT_EQ(talked(), 0);
  rooms[0]->peersNow({test::personPeer(test::kPeer)});
  clock.advance(10'000);
  EXPECT_EQ(talked(), 10'000);
  // Their media stops reaching here for 7 s, and comes back.
  rooms[0]->peersNow({});
  EXPECT_EQ(view().network, CallNetwork::weak);
  clock.advance(7'000);
  rooms[0]->peersNow({test::personPeer(test::kPeer)});
  clock.advance(3'000);
  EXPECT_EQ(talked(), 13'000);
  // Theirs says this one's media stops reaching them for 4 s: the two do not hear each other,
  // and the room does not count it either.
  RoomPeer deaf = test::personPeer(test::kPeer);
  deaf.hears = false;
  rooms[0]->peersNow({deaf});
  EXPECT_EQ(view().network, CallNetwork::good);
  clock.advance(4'000);
  rooms[0]->peersNow({test::personPeer(test::kPeer)});
  EXPECT_EQ(talked(), 13'000);
  // Gone for good: the service ends the call after its grace, which does not count.
  rooms[0]->peersNow({});
  clock.advance(15'000);
  serve(callState("c1", "ended", test::kPeer, "chat1", "completed"));
  EXPECT_EQ(phase(), CallPhase::ended);
  EXPECT_EQ(talked(), 13'000);
}

TEST_F(CallStoreTest, AnEarlyHangUpIsForgottenAfter55Seconds) {
  ASSERT_TRUE(start());
  sent();
  store->hangUp();
  clock.advance(CallStore::kEarlyHangUpMs + 1);
  ASSERT_EQ(phase(), CallPhase::idle);
  ASSERT_TRUE(start());
  sent();
  // The entry ran out: this state is the new call's own.
  serve(callState("c2", "ringing"));
  EXPECT_EQ(view().callId, "c2");
  serve(token("c2"));
  EXPECT_EQ(sent(), QStringList{});
  EXPECT_EQ(rooms.size(), 1u);
}

TEST_F(CallStoreTest, A33rdEndedCallMakesTheFirstRingableAgain) {
  for (int i = 1; i <= 33; ++i) {
    const std::string id = "c" + std::to_string(i);
    serve(ringing(id));
    ASSERT_EQ(view().callId, id);
    store->decline();
    if (i == 32) {
      serve(ringing("c1"));
      EXPECT_EQ(phase(), CallPhase::idle) << "c1 is still remembered";
    }
  }
  EXPECT_EQ(store->rememberedIds().size(), CallStore::kRemembered);
  serve(ringing("c1"));
  EXPECT_EQ(phase(), CallPhase::incoming);
  EXPECT_EQ(view().callId, "c1");
}

TEST_F(CallStoreTest, AnAcceptBeforeTheRingingAnswersItWithin55Seconds) {
  struct Case {
    std::int64_t waitMs;
    CallPhase phase;
    QStringList sent;
  };
  for (const Case& c :
       {Case{CallStore::kPendingAcceptMs, CallPhase::connecting, {"call.accept c5"}},
        Case{CallStore::kPendingAcceptMs + 1, CallPhase::incoming, {}}}) {
    build();
    EXPECT_FALSE(store->accept("c5", /*cameraOff=*/true));
    clock.advance(c.waitMs);
    serve(ringing("c5", test::kPeer, "chat1", /*video=*/true));
    EXPECT_EQ(nameOf(phase()), nameOf(c.phase)) << c.waitMs;
    EXPECT_EQ(sent(), c.sent);
    if (c.phase == CallPhase::connecting) {
      EXPECT_FALSE(view().cameraOn);
    }
    store->hangUp();
    sent();
  }
}

TEST_F(CallStoreTest, CrossingCallsParkTheirsUntilTheServiceDecides) {
  // Refused: the note first, then their call rings.
  ASSERT_TRUE(start());
  serve(ringing("c9"));
  serve(refused("chat1", "busy"));
  EXPECT_EQ(phase(), CallPhase::incoming);
  EXPECT_EQ(view().callId, "c9");
  EXPECT_EQ(view().note->key, "call.line.failed");
  store->decline();

  // Theirs turns active: the outgoing view becomes that call.
  ASSERT_TRUE(start());
  serve(ringing("c10"));
  serve(callState("c10", "active", test::kPeer));
  EXPECT_EQ(view().callId, "c10");
  EXPECT_TRUE(view().outgoing);
  EXPECT_EQ(phase(), CallPhase::connecting);
  serve(token("c10"));
  EXPECT_EQ(rooms.size(), 1u);
  store->hangUp();
  clock.advance(CallStore::kLingerMs);

  // Theirs ends while parked: a refusal then rings nothing.
  ASSERT_TRUE(start());
  serve(ringing("c11"));
  serve(callState("c11", "ended", test::kPeer, "chat1", "cancelled"));
  serve(refused("chat1", "busy"));
  EXPECT_EQ(phase(), CallPhase::idle);
  // A ringing of another chat while dialling is ignored.
  ASSERT_TRUE(start());
  sent();
  serve(ringing("c12", test::kPeer, "chat2"));
  EXPECT_EQ(phase(), CallPhase::outgoing);
  serve(refused("chat1", "busy"));
  EXPECT_EQ(phase(), CallPhase::idle);
  EXPECT_EQ(sent(), QStringList{});
}

TEST_F(CallStoreTest, NotesAreNumberedAndNotesAndDialogsOutliveTheCall) {
  dropSocket();
  EXPECT_FALSE(start());
  EXPECT_FALSE(start());
  EXPECT_EQ(view().note, (CallNote{"call.offline", 2}));
  reopen();

  // A dialog raised as an incoming call's media opens survives into idle.
  mic.answer = test::FakeMicrophone::Answer::denied;
  serve(ringing("c1"));
  ASSERT_TRUE(store->accept("c1"));
  serve(token("c1"));
  EXPECT_EQ(phase(), CallPhase::ended);
  EXPECT_EQ(view().endedReason, "failed");
  EXPECT_EQ(sent(), (QStringList{"call.accept c1", "call.end c1 failed"}));
  EXPECT_TRUE(log.has("mirelvoss call: the call could not connect"));
  EXPECT_TRUE(log.has("mirelvoss call: ended (failed)"));
  clock.advance(CallStore::kLingerMs);
  EXPECT_EQ(phase(), CallPhase::idle);
  EXPECT_EQ(view().dialog, CallDialog::micDenied);
  EXPECT_EQ(view().note, (CallNote{"call.offline", 2}));

  store->dismissDialog();
  store->dismissNote();
  EXPECT_EQ(view(), CallView{});
}

TEST_F(CallStoreTest, BadInputNeitherRingsTwiceNorSendsTwice) {
  // Another device of this account rings out.
  serve(ringing("c0", test::kMe));
  EXPECT_EQ(phase(), CallPhase::idle);
  // A ringing that is not in the ringing state.
  serve({{"type", "call.ringing"}, {"call", callJson("c0", "active")}});
  EXPECT_EQ(phase(), CallPhase::idle);

  serve(ringing("c1"));
  serve(ringing("c1"));
  serve(ringing("c2", test::kPeer, "chat2"));
  EXPECT_EQ(view().callId, "c1");
  ASSERT_TRUE(store->accept("c1"));
  EXPECT_FALSE(store->accept("c1"));
  serve(token("c2"));  // another call's token
  EXPECT_TRUE(rooms.empty());
  serve(token("c1"));
  serve(token("c1"));
  EXPECT_EQ(rooms.size(), 1u);
  EXPECT_EQ(mic.asked, 1);
  // Events of an unknown call change nothing.
  serve(callState("c7", "active", test::kPeer, "chat7"));
  serve(callState("c7", "ended", test::kPeer, "chat7"));
  EXPECT_EQ(nameOf(phase()), nameOf(CallPhase::connecting));
  store->hangUp();
  store->hangUp();
  store->decline();
  EXPECT_EQ(sent(), (QStringList{"call.accept c1", "call.end c1"}));
  clock.advance(CallStore::kLingerMs);

  // Late events of the ended call.
  serve(ringing("c1"));
  serve(callState("c1", "active", test::kPeer));
  EXPECT_EQ(phase(), CallPhase::idle);
  EXPECT_EQ(sent(), QStringList{});
}

TEST_F(CallStoreTest, AnEarlyTokenIsDroppedAndTheCallRingsOutAsMissed) {
  ASSERT_TRUE(start());
  serve(token("c1"));
  serve(callState("c1", "ringing"));
  EXPECT_TRUE(rooms.empty());
  clock.advance(CallStore::kDialMs);
  EXPECT_EQ(view().endedReason, "missed");
  EXPECT_EQ(sent(), (QStringList{"call.start chat1 voice", "call.end c1"}));
}

TEST_F(CallStoreTest, WithoutAUserOrASocketNothingRingsOrStarts) {
  build(/*withSocket=*/true, /*me=*/"");
  serve(ringing("c1"));
  EXPECT_EQ(phase(), CallPhase::idle);
  EXPECT_FALSE(start());
  EXPECT_FALSE(host->listened());

  build(/*withSocket=*/false);
  EXPECT_FALSE(start());
  EXPECT_FALSE(store->accept("c1"));
  EXPECT_FALSE(host->listened());
  EXPECT_EQ(sent(), QStringList{});
}

TEST_F(CallStoreTest, TheUserIsTheReadySessionsAccount) {
  ProviderContainer container;
  auto session = SessionController::create(nullptr, nullptr, nullptr);
  container.overrideWithValue(sessionProvider, session);
  EXPECT_EQ(container.read(callMeProvider), "");
  session->set(SessionValue::data(SessionState::of(MeDto::fromJson(test::meJson("u1")))));
  EXPECT_EQ(container.read(callMeProvider), "u1");
  // Reloading keeps the last account; a gate or signing out has none.
  session->set(session->value().reloading());
  EXPECT_EQ(container.read(callMeProvider), "u1");
  session->set(SessionValue::data(SessionState::of(MeDto::fromJson(test::meJson("u1", false)))));
  EXPECT_EQ(container.read(callMeProvider), "");
  session->set(SessionValue::data(SessionState::signedOut()));
  EXPECT_EQ(container.read(callMeProvider), "");
}

TEST_F(CallStoreTest, TheAccountsPreferencesStartTheCallsTranslation) {
  prefs = CallPrefs{CallPrefsMode{"voice"}, CallPrefsSelfView{"sent"}};
  ASSERT_TRUE(start());
  EXPECT_EQ(view().translation->mode, "voice");
  EXPECT_EQ(view().translation->selfView, "sent");
  store->hangUp();
  clock.advance(CallStore::kLingerMs);

  // Preferences that come after the call ended change nothing.
  prefsGate.emplace();
  serve(ringing("c1"));
  EXPECT_EQ(view().translation, CallTranslation{});
  store->decline();
  prefsGate->complete(prefs);
  test::flushEvents();
  EXPECT_EQ(view(), CallView{});
}

TEST_F(CallStoreTest, ThePlatformsHoldsAndHangUps) {
  // Ignored while no call is in call.
  host->hold(true);
  serve(ringing("c1"));
  host->hold(true);
  EXPECT_FALSE(view().held);

  ASSERT_TRUE(store->accept("c1"));
  serve(token("c1"));
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(host->prepared, 1);
  host->hold(true);
  host->hold(true);
  EXPECT_TRUE(view().held);
  host->hold(false);
  EXPECT_TRUE(rooms[0]->calls.contains("setMicEnabled off"));
  EXPECT_EQ(rooms[0]->calls.last(), "setMicEnabled on");
  EXPECT_TRUE(log.has("mirelvoss call: held by the phone"));
  EXPECT_TRUE(log.has("mirelvoss call: released by the phone"));

  EXPECT_FALSE(host->hangUp("c2"));
  EXPECT_TRUE(host->hangUp("c1"));
  EXPECT_EQ(view().endedReason, "completed");
  EXPECT_EQ(host->ended, std::vector<std::string>{"c1"});
  EXPECT_TRUE(rooms[0]->closed);

  // A hang-up of a call that is only pending acceptance declines it for good.
  EXPECT_FALSE(store->accept("c3"));
  EXPECT_FALSE(host->hangUp("c3"));
  EXPECT_TRUE(log.has("mirelvoss call: ended by the phone before it rang here"));
  clock.advance(CallStore::kLingerMs);
  serve(ringing("c3"));
  EXPECT_EQ(phase(), CallPhase::idle);
  EXPECT_EQ(sent(), (QStringList{"call.accept c1", "call.end c1", "call.decline c3"}));
}

TEST_F(CallStoreTest, AFailingHostIsLoggedAndTheMediaStillOpens) {
  host->fail = true;
  ASSERT_TRUE(start());
  serve(callState("c1", "ringing"));
  serve(token("c1"));
  EXPECT_TRUE(log.has("mirelvoss call: the platform could not prepare the call (HostRefused)"));
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_TRUE(rooms[0]->calls.contains("connect wss://room tk-c1"));
  EXPECT_EQ(mic.asked, 1);  // asked before dialling only
}

TEST_F(CallStoreTest, AMicrophoneErrorIsLoggedWithItsType) {
  mic.answer = test::FakeMicrophone::Answer::error;
  ASSERT_TRUE(start());
  EXPECT_TRUE(log.has("mirelvoss call: the microphone could not be asked for (MicProbeFailed)"));
  EXPECT_EQ(view().note->key, "call.line.failed");
}

TEST_F(CallStoreTest, TheDesktopHostIsReadyAtOnceAndNeverDelivers) {
  CallHost desktop;
  auto prepared = share(desktop.beforeAudio(CallDto{}, true));
  EXPECT_TRUE(prepared.isFinished());
  EXPECT_FALSE(desktop.listenHolds([](bool) {}).isActive());
  EXPECT_FALSE(desktop.listenHangUps([](PlatformHangUp&) {}).isActive());
}

}  // namespace
}  // namespace mirelvoss
