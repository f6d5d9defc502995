// Every transition of the call state machine: a call brought into a phase through the real
// socket, one input, then the phase, what the service received and the note raised.
#include <functional>

#include "tests/app/core/call/call_fixture.h"

namespace mirelvoss {
namespace {

using test::CallStoreTest;
using test::FakeMicrophone;
using Step = std::function<void(CallStoreTest&)>;

// The phases a row starts from; each leaves nothing unread in sent().
void outgoing(CallStoreTest& t) {
  // A fatal assertion returns only from the helper it stands in, so outgoingRung() and the other
  // callers would carry on after it. The test body catches that by asking HasFatalFailure() before
  // it gives the input.
  ASSERT_TRUE(t.start());
  // Reading sent() also uses up call.start, so a row that begins here lists only what its own
  // input sends. StateRingingOfTheOwnCall, for example, expects an empty list.
  ASSERT_EQ(t.sent(), QStringList{"call.start chat1 voice"});
}
// With the gate in place the microphone's answer stays open: start() has returned true, but
// call.start is not sent until micAnswers() completes the gate with granted.
void asking(CallStoreTest& t) {
  t.mic.gate.emplace();
  ASSERT_TRUE(t.start());
}
// The ringing state is what gives the dialled call its id. That decides what can be sent later:
// the dial guard sends call.end c1 from here, but nothing when it fires from outgoing().
void outgoingRung(CallStoreTest& t) {
  outgoing(t);
  t.serve(CallStoreTest::callState("c1", "ringing"));
}
// The phase is still outgoing with the token in hand; only an active state moves it to connecting.
void outgoingWithToken(CallStoreTest& t) {
  outgoingRung(t);
  t.serve(CallStoreTest::token("c1"));
}
// Nothing is sent when a call rings here, so there is no sent() to read before the row's input.
void incoming(CallStoreTest& t) {
  t.serve(CallStoreTest::ringing("c1"));
}
// Leaves the call connecting without a token, the state in which the accept guard and a reopened
// socket both give the call up.
void accepted(CallStoreTest& t) {
  incoming(t);
  ASSERT_TRUE(t.store->accept("c1"));
  ASSERT_EQ(t.sent(), QStringList{"call.accept c1"});
}
void acceptedWithToken(CallStoreTest& t) {
  accepted(t);
  t.serve(CallStoreTest::token("c1"));
}
// Three things are needed in turn: the token, which brings the room, the service's active state,
// and the other person in that room. After the first two the phase is still connecting, as
// AcceptedCallActive shows.
void active(CallStoreTest& t) {
  acceptedWithToken(t);
  t.serve(CallStoreTest::callState("c1", "active", test::kPeer));
  // Guards the index on the next line, and also shows that the active state did not open a second
  // room beside the one the token brought.
  ASSERT_EQ(t.rooms.size(), 1u);
  t.rooms[0]->peersNow({test::personPeer(test::kPeer)});
  ASSERT_EQ(t.phase(), CallPhase::active);
}
// After hanging up, the call stays in the ended phase until kLingerMs has passed, so rows starting
// here test what may replace or still change a finished call.
void ended(CallStoreTest& t) {
  active(t);
  t.store->hangUp();
  ASSERT_EQ(t.sent(), QStringList{"call.end c1"});
}
// Captures the step by value, because the returned function is stored in kRows and runs long after
// this call has returned. The rows use it to show that a refused start() brings the minimized call
// back into view.
Step minimized(Step before) {
  return [before](CallStoreTest& t) {
    before(t);
    t.store->minimize();
  };
}
// Runs the second step even if a fatal assertion stopped the first; the failure is still recorded
// and ends the test before the input.
Step then(Step first, Step second) {
  return [first, second](CallStoreTest& t) {
    first(t);
    second(t);
  };
}
void drop(CallStoreTest& t) {
  t.dropSocket();
}
// Needs a gate that asking() or startGated() has put in place, since it is dereferenced without a
// check.
Step micAnswers(FakeMicrophone::Answer answer) {
  return [answer](CallStoreTest& t) {
    Completer<MicAccess>& gate = *t.mic.gate;
    switch (answer) {
      case FakeMicrophone::Answer::granted:
        gate.complete(MicAccess::granted);
        break;
      case FakeMicrophone::Answer::denied:
        gate.complete(MicAccess::denied);
        break;
      case FakeMicrophone::Answer::systemOff:
        gate.complete(MicAccess::systemOff);
        break;
      case FakeMicrophone::Answer::error:
        // Fails the gate instead of giving an answer, which covers a probe that throws: the row
        // expects idle with call.line.failed and no dialog.
        gate.fail(std::make_exception_ptr(test::MicProbeFailed()));
        break;
    }
    // Lets the code waiting on the gate run before the row's phase, messages and note are
    // compared.
    test::flushEvents();
  };
}
Step serving(Json event) {
  return [event](CallStoreTest& t) { t.serve(event); };
}
// Moves the fixture's clock, so no test really waits. Rows advance by exactly the guard's own
// constant, which means a guard has to fire on reaching its time and not one millisecond later.
Step advancing(std::int64_t ms) {
  return [ms](CallStoreTest& t) { t.clock.advance(ms); };
}
Step startsFalse() {
  return [](CallStoreTest& t) { EXPECT_FALSE(t.start()); };
}
// The gate is never completed in these rows, so they see start() alone: the phase is already
// outgoing while sent() is still empty.
void startGated(CallStoreTest& t) {
  t.mic.gate.emplace();
  EXPECT_TRUE(t.start());
}
void hangUp(CallStoreTest& t) {
  t.store->hangUp();
}
// The outcome depends on how far the call had come. Dialling, or accepted without a token, it
// ends; still ringing, or holding its token, it survives the new connection.
void reopen(CallStoreTest& t) {
  t.dropSocket();
  t.reopen();
}
// Needs a room, so the step before it must have served a token.
void lost(CallStoreTest& t) {
  t.rooms.back()->linkNow(RoomLink::disconnected);
}

struct Row {
  const char* name;
  Step before;
  Step input;
  CallPhase after;
  QStringList sent;
  // Null means that the input raises no new note; one left by an earlier step may still be there.
  const char* note = nullptr;
  // Anything else the row says about the view.
  std::function<void(const CallView&)> check = {};
};

// GoogleTest finds this through Row's namespace and prints the row's name in failures; without it
// the struct would be dumped as bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The test calls row.before unconditionally, and calling an empty std::function throws, so idle
// rows need a step that does nothing.
void noneBefore(CallStoreTest&) {}

// hangUp() depends on the phase: a ringing call sends call.decline and goes straight to idle,
// while a dialled, connecting or active one sends call.end and passes through ended. The reason is
// cancelled while dialling and completed afterwards. The ids c2 and c9 mark a second call, so a
// check on callId tells which call the view shows.
const Row kRows[] = {
    {"StartFromIdle", noneBefore, startGated, CallPhase::outgoing, {}},
    {"StartWhileTheLastCallLingers", ended, startGated, CallPhase::outgoing, {}},
    {"StartWithTheSocketClosed", drop, startsFalse(), CallPhase::idle, {}, "call.offline"},
    {"StartDuringIncoming", minimized(incoming), startsFalse(), CallPhase::incoming, {}, nullptr,
     [](const CallView& v) { EXPECT_FALSE(v.minimized); }},
    {"StartDuringOutgoing", minimized(outgoingRung), startsFalse(), CallPhase::outgoing, {},
     nullptr, [](const CallView& v) { EXPECT_FALSE(v.minimized); }},
    {"StartDuringConnecting", minimized(accepted), startsFalse(), CallPhase::connecting, {},
     nullptr, [](const CallView& v) { EXPECT_FALSE(v.minimized); }},
    {"StartDuringActive", minimized(active), startsFalse(), CallPhase::active, {}, nullptr,
     [](const CallView& v) { EXPECT_FALSE(v.minimized); }},
    {"MicrophoneGranted", asking, micAnswers(FakeMicrophone::Answer::granted), CallPhase::outgoing,
     {"call.start chat1 voice"}},
    {"MicrophoneGrantedWithTheSocketGone", then(asking, drop),
     micAnswers(FakeMicrophone::Answer::granted), CallPhase::idle, {}, "call.offline"},
    {"MicrophoneDenied", asking, micAnswers(FakeMicrophone::Answer::denied), CallPhase::idle, {},
     nullptr, [](const CallView& v) { EXPECT_EQ(v.dialog, CallDialog::micDenied); }},
    {"MicrophoneOffForTheSystem", asking, micAnswers(FakeMicrophone::Answer::systemOff),
     CallPhase::idle, {}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.dialog, CallDialog::micSystemOff); }},
    {"MicrophoneWithoutAnswer", asking, micAnswers(FakeMicrophone::Answer::error), CallPhase::idle,
     {}, "call.line.failed"},
    {"RingingInIdle", noneBefore, serving(CallStoreTest::ringing("c1")), CallPhase::incoming, {},
     nullptr, [](const CallView& v) { EXPECT_EQ(v.callId, "c1"); }},
    {"RingingWhileTheLastCallLingers", ended, serving(CallStoreTest::ringing("c2")),
     CallPhase::incoming, {}, nullptr, [](const CallView& v) { EXPECT_EQ(v.callId, "c2"); }},
    {"RingingFromTheChatBeingDialled", outgoing, serving(CallStoreTest::ringing("c9")),
     CallPhase::outgoing, {}, nullptr, [](const CallView& v) { EXPECT_EQ(v.callId, std::nullopt); }},
    {"StateRingingOfTheOwnCall", outgoing, serving(CallStoreTest::callState("c1", "ringing")),
     CallPhase::outgoing, {}, nullptr,
     [](const CallView& v) {
       // One event does both: it marks the call as rung and fills in the id that was empty while
       // only call.start had gone out.
       EXPECT_TRUE(v.rung);
       EXPECT_EQ(v.callId, "c1");
     }},
    {"StateActiveOfTheOwnCall", outgoingWithToken, serving(CallStoreTest::callState("c1", "active")),
     CallPhase::connecting, {}, nullptr,
     [](const CallView& v) { EXPECT_TRUE(v.answeredAt.has_value()); }},
    {"RefusedForTheLimit", outgoing, serving(CallStoreTest::refused("chat1", "limit")),
     CallPhase::idle, {}, "call.limit"},
    {"RefusedWithACallParked", then(outgoing, serving(CallStoreTest::ringing("c9"))),
     serving(CallStoreTest::refused("chat1", "busy")), CallPhase::incoming, {}, "call.line.failed",
     [](const CallView& v) { EXPECT_EQ(v.callId, "c9"); }},
    {"TokenOfTheOwnCall", outgoingRung, serving(CallStoreTest::token("c1")), CallPhase::outgoing,
     {}},
    {"TokenOfAnAcceptedCall", accepted, serving(CallStoreTest::token("c1")), CallPhase::connecting,
     {}},
    {"DialGuardWithTheId", outgoingRung, advancing(CallStore::kDialMs), CallPhase::ended,
     {"call.end c1"}, nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "missed"); }},
    {"DialGuardBeforeTheId", outgoing, advancing(CallStore::kDialMs), CallPhase::ended, {}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "missed"); }},
    {"TokenWaitGuard", outgoingWithToken, advancing(CallStore::kTokenWaitMs), CallPhase::ended,
     {"call.end c1"}, nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "missed"); }},
    {"HangUpWhileDialling", outgoingRung, hangUp, CallPhase::ended, {"call.end c1"}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "cancelled"); }},
    {"Accept", incoming, [](CallStoreTest& t) { EXPECT_TRUE(t.store->accept("c1")); },
     CallPhase::connecting, {"call.accept c1"}},
    {"AcceptWithTheSocketClosed", then(incoming, drop),
     [](CallStoreTest& t) { EXPECT_FALSE(t.store->accept("c1")); }, CallPhase::incoming, {},
     "call.offline"},
    {"Decline", incoming, [](CallStoreTest& t) { t.store->decline(); }, CallPhase::idle,
     {"call.decline c1"}},
    {"HangUpWhileRinging", incoming, hangUp, CallPhase::idle, {"call.decline c1"}},
    // Dropped, not queued: the call ends here all the same.
    {"DeclineWithTheSocketClosed", then(incoming, drop),
     [](CallStoreTest& t) {
       t.store->decline();
       // Reopening gives a queued call.decline the chance to appear in sent(); with the socket
       // left closed, an empty list would prove nothing.
       t.reopen();
     },
     CallPhase::idle, {}},
    {"HangUpWithTheSocketClosed", then(active, drop),
     [](CallStoreTest& t) {
       t.store->hangUp();
       // The call has already ended when the connection returns, so neither call.end nor its
       // failed form may follow.
       t.reopen();
     },
     CallPhase::ended, {}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "completed"); }},
    {"RingGuard", incoming, advancing(CallStore::kRingMs), CallPhase::idle, {}},
    {"RingingCallEndedByTheService", incoming,
     serving(CallStoreTest::callState("c1", "ended", test::kPeer, "chat1", "missed")),
     CallPhase::idle, {}},
    {"RingingCallAnsweredElsewhere", incoming,
     serving(CallStoreTest::callState("c1", "active", test::kPeer)), CallPhase::idle, {}},
    {"AcceptGuardWithoutToken", accepted, advancing(CallStore::kAcceptMs), CallPhase::idle, {}},
    {"ActiveGuardWithoutToken",
     then(accepted, serving(CallStoreTest::callState("c1", "active", test::kPeer))),
     advancing(CallStore::kActiveMs), CallPhase::idle, {}},
    {"AcceptedCallActive", acceptedWithToken,
     serving(CallStoreTest::callState("c1", "active", test::kPeer)), CallPhase::connecting, {}},
    {"MediaConnected", then(acceptedWithToken,
                            serving(CallStoreTest::callState("c1", "active", test::kPeer))),
     [](CallStoreTest& t) { t.rooms.back()->peersNow({test::personPeer(test::kPeer)}); },
     CallPhase::active, {}},
    {"HangUpWhileConnecting", acceptedWithToken, hangUp, CallPhase::ended, {"call.end c1"},
     nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "completed"); }},
    {"HangUpWhileActive", active, hangUp, CallPhase::ended, {"call.end c1"}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "completed"); }},
    {"OutgoingEndedByTheService", outgoingRung,
     serving(CallStoreTest::callState("c1", "ended", test::kMe, "chat1", "declined")),
     CallPhase::ended, {}, nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "declined"); }},
    {"ActiveEndedByTheServiceWithoutOutcome", active,
     serving(CallStoreTest::callState("c1", "ended", test::kPeer)), CallPhase::ended, {}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "completed"); }},
    {"ReopenedWhileDiallingWithTheId", outgoingRung, reopen, CallPhase::ended,
     {"call.end c1 failed"}, nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "failed"); }},
    {"ReopenedWhileDiallingWithoutTheId", outgoing, reopen, CallPhase::ended, {}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "failed"); }},
    {"ReopenedWhileAskingTheMicrophone", asking, reopen, CallPhase::ended, {}},
    {"ReopenedWhenAcceptedWithoutToken", accepted, reopen, CallPhase::ended, {"call.end c1 failed"}},
    {"ReopenedWhileRinging", incoming, reopen, CallPhase::incoming, {}},
    {"ReopenedWithTheToken", acceptedWithToken, reopen, CallPhase::connecting, {}},
    {"MediaLostAfterConnecting", active, lost, CallPhase::ended, {"call.end c1"}, nullptr,
     [](const CallView& v) { EXPECT_EQ(v.endedReason, "completed"); }},
    {"MediaLostBeforeConnecting", acceptedWithToken, lost, CallPhase::ended, {"call.end c1 failed"},
     nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "failed"); }},
    {"EndedCallEndedByTheService", ended,
     serving(CallStoreTest::callState("c1", "ended", test::kPeer, "chat1", "busy")),
     CallPhase::ended, {}, nullptr, [](const CallView& v) { EXPECT_EQ(v.endedReason, "busy"); }},
    {"Linger", ended, advancing(CallStore::kLingerMs), CallPhase::idle, {}},
    {"RebuiltForAnotherUser", active,
     [](CallStoreTest& t) {
       // Keeps the old store alive after t.store is replaced, so that closed() can still be asked
       // below.
       std::shared_ptr<CallStore> old = t.store;
       // Changing the user makes the next read of callStoreProvider build a new store.
       t.container().overrideWithValue(callMeProvider, std::string("me2"));
       t.store = t.container().read(callStoreProvider);
       EXPECT_NE(t.store, old);
       // The old call is taken down on this side: its room closes and the host hears that c1
       // ended, yet the row's empty list says that no call.end is sent.
       EXPECT_TRUE(old->closed());
       EXPECT_TRUE(t.rooms[0]->closed);
       EXPECT_EQ(t.host->ended, std::vector<std::string>{"c1"});
     },
     CallPhase::idle, {}},
};

// Derives from the fixture so that the test can pass itself to the steps. Each row gets a fresh
// instance, so no call, clock time or note carries over.
class Transitions : public CallStoreTest, public ::testing::WithParamInterface<Row> {};

TEST_P(Transitions, GiveThePhaseAndSendWhatTheServiceExpects) {
  const Row& row = GetParam();
  row.before(*this);
  ASSERT_FALSE(HasFatalFailure());
  // Taken after the preparation, so notes raised there do not count; 0 stands for no note so far.
  const int notesBefore = view().note ? view().note->number : 0;
  row.input(*this);
  // Compares names, so a failure prints the phases in words.
  EXPECT_EQ(nameOf(phase()), nameOf(row.after));
  EXPECT_EQ(sent(), row.sent);
  if (row.note) {
    ASSERT_TRUE(view().note.has_value());
    EXPECT_EQ(view().note->key, row.note);
    // The number grows by one with each note, so this also catches an input that raises two: from
    // 0 it would read 2 instead of 1.
    EXPECT_EQ(view().note->number, notesBefore + 1);
  } else {
    EXPECT_EQ(view().note ? view().note->number : 0, notesBefore);
  }
  if (row.check) row.check(view());
}

INSTANTIATE_TEST_SUITE_P(CallStore, Transitions, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique. The first row becomes
                           // CallStore/Transitions.GiveThePhaseAndSendWhatTheServiceExpects/StartFromIdle.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mirelvoss
