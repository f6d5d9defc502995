// The in-call half of the store with the real media session over the fake room: what is
// announced of the camera, when the translation choices go out, the AI notice, the agent's
// notes and captions, and the microphone.
#include "app/core/call/caption_book.h"
#include "tests/app/core/call/call_fixture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::call_control_test {
namespace {

using test::CallStoreTest;
using test::kMe;
using test::kPeer;

class CallControlTest : public CallStoreTest {
 public:
  // An outgoing call that is active, with both people and the agent in the room.
  void activeCall(bool video = false) {
    ASSERT_TRUE(start("chat1", video));
    serve(callState("c1", "ringing"));
    serve(token("c1"));
    serve(callState("c1", "active"));
    ASSERT_EQ(rooms.size(), 1u);
    room()->peersNow({test::agentPeer("c1"), test::personPeer(kPeer)});
    test::flushEvents();
    ASSERT_EQ(phase(), CallPhase::active);
    sent();
  }
  test::FakeCallRoom* room() { return rooms.back().get(); }
  void agentSays(const Json& data) {
    room()->packet("agent:c1", QByteArray::fromStdString(data.dump()));
    test::flushEvents();
  }
  static Json note(const std::string& key, std::optional<std::string> speaker = std::nullopt,
                   std::optional<std::string> forUser = std::nullopt) {
    Json n = {{"type", "note"}, {"v", 1}, {"key", key}};
    if (speaker) n["speakerId"] = *speaker;
    if (forUser) n["for"] = *forUser;
    return n;
  }
  static Json line(const std::string& id, const std::string& speaker, bool final,
                   std::optional<std::string> translation = std::nullopt) {
    Json l = {{"id", id},       {"speakerId", speaker}, {"original", "hallo"},
              {"final", final}, {"lang", "de"},         {"to", "en"}};
    if (translation) l["translation"] = *translation;
    return {{"type", "line"}, {"v", 1}, {"line", l}};
  }
  std::optional<LiveNote> liveNote() const { return view().translation->note; }
};

TEST_F(CallControlTest, AVideoCallAnsweredWithoutCameraTellsTheServiceItIsOff) {
  // The service assumed the camera of a video call on.
  serve(ringing("c1", kPeer, "chat1", /*video=*/true));
  ASSERT_TRUE(store->accept("c1", /*cameraOff=*/true));
  serve(token("c1"));
  test::flushEvents();
  EXPECT_EQ(sent(), (QStringList{"call.accept c1", "call.camera c1 off"}));
  EXPECT_FALSE(view().cameraOn);
}

TEST_F(CallControlTest, TheCameraIsAnnouncedOnlyOnceItOpened) {
  activeCall();
  room()->cameraGate.emplace();
  store->setCamera(true);
  test::flushEvents();
  EXPECT_TRUE(view().cameraOn);
  EXPECT_EQ(sent(), QStringList{});
  room()->cameraGate->complete();
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{"call.camera c1 on"});
  store->setCamera(false);
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{"call.camera c1 off"});
  // Refused: no event, a note, and the camera back off.
  room()->denyCamera = true;
  store->setCamera(true);
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{});
  EXPECT_FALSE(view().cameraOn);
  EXPECT_EQ(view().note->key, "call.cameraDenied");
  // A camera that does not open is turned off in the view without a word to the service,
  // and the user is told.
  store->dismissNote();
  room()->denyCamera = false;
  room()->cameraOpens = false;
  store->setCamera(true);
  test::flushEvents();
  EXPECT_FALSE(view().cameraOn);
  EXPECT_EQ(sent(), QStringList{});
  ASSERT_TRUE(view().note);
  EXPECT_EQ(view().note->key, "call.cameraFailed");

  store->flipCamera();
  EXPECT_EQ(view().facing, CallFacing::back);
}

TEST_F(CallControlTest, ChoicesGoOutOnceWhenActiveAndAgainAfterAReconnectOrANewAgent) {
  prefs = CallPrefs{{"text"}, {"both"}};
  ASSERT_TRUE(start());
  serve(callState("c1", "ringing"));
  serve(token("c1"));
  store->setTranslate("voice", std::nullopt);
  EXPECT_EQ(view().translation->mode, "voice");
  EXPECT_EQ(view().translation->selfView, "both");  // from the preferences
  EXPECT_EQ(sent(), (QStringList{"call.start chat1 voice"}));
  serve(callState("c1", "active"));
  EXPECT_EQ(sent(), QStringList{"call.translate c1 mode=voice"});
  store->setTranslate("voice", std::nullopt);
  EXPECT_EQ(sent(), QStringList{});

  // Chosen while the socket is down: sent when it is back.
  dropSocket();
  store->setTranslate(std::nullopt, "sent");
  reopen();
  EXPECT_EQ(sent(), QStringList{"call.translate c1 selfView=sent"});

  // A new agent hears both again.
  room()->peersNow({test::agentPeer("c1", "PA_agent2"), test::personPeer(kPeer)});
  test::flushEvents();
  EXPECT_EQ(sent(), QStringList{"call.translate c1 mode=voice selfView=sent"});
}

TEST_F(CallControlTest, TheNoticeAndTheServicesTranslationState) {
  activeCall();
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", true}});
  ASSERT_TRUE(view().notice);
  EXPECT_TRUE(view().notice->full);
  EXPECT_FALSE(view().notice->answered);
  store->noticeShown();
  store->answerNotice(true);
  EXPECT_EQ(view().notice, NoticeAsk::answeredBanner());
  store->noticeShown();  // answered: nothing more to report
  store->answerNotice(false);
  EXPECT_EQ(view().notice, std::nullopt);
  EXPECT_EQ(view().translation->state, "off");
  EXPECT_EQ(view().translation->by, kMe);
  EXPECT_EQ(view().translation->why, "turnedOff");
  EXPECT_EQ(sent(), (QStringList{"call.notice c1 kind=full choice=shown",
                                 "call.notice c1 kind=full choice=on",
                                 "call.notice c1 kind=banner choice=off"}));
  // Off: a new ask is ignored.
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", false}});
  EXPECT_EQ(view().notice, std::nullopt);

  serve({{"type", "call.translation"}, {"callId", "c1"}, {"state", "on"}});
  EXPECT_EQ(view().translation->state, "on");
  EXPECT_EQ(view().translation->by, std::nullopt);
  EXPECT_EQ(view().notice, NoticeAsk::answeredBanner());
  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", false}});
  store->answerNotice(false);  // declined at the first answer
  EXPECT_EQ(view().translation->why, "declined");
  serve({{"type", "call.translation"},
         {"callId", "c1"},
         {"state", "off"},
         {"by", kPeer},
         {"why", "consent"}});
  EXPECT_EQ(view().translation->by, kPeer);
  EXPECT_EQ(view().translation->why, "consent");
  // Another call's events change nothing.
  serve({{"type", "call.translation"}, {"callId", "c9"}, {"state", "on"}});
  EXPECT_EQ(view().translation->state, "off");
}

TEST_F(CallControlTest, AgentNotesSetTheLiveNoteAndAreShownOncePerCall) {
  activeCall();
  struct Step {
    Json data;
    std::optional<LiveNote> note;
    const char* shown;  // the note raised, or nullptr
  };
  const Step steps[] = {
      {note("call.translate.down"), LiveNote::down, "call.translate.down"},
      {{{"type", "voice"}, {"v", 1}, {"for", kPeer}}, LiveNote::down, nullptr},
      {{{"type", "voice"}, {"v", 1}, {"for", kMe}}, std::nullopt, nullptr},
      {note("call.translate.down", std::nullopt, kPeer), std::nullopt, nullptr},  // not for me
      {note("call.translate.down"), LiveNote::down, nullptr},  // shown once per call
      // This user's language: a note without a live note.
      {note("call.translate.nolang", kMe), LiveNote::down, "call.translate.nolang"},
      // The key was shown already in this call.
      {note("call.translate.nolang", kPeer), LiveNote::limit, nullptr},
      {note("call.translate.down"), LiveNote::limit, nullptr},  // at the limit: ignored
      {note("call.translate.novoice"), LiveNote::limit, "call.translate.novoice"},
      {note("call.translate.whatever"), LiveNote::limit, nullptr},
  };
  int number = view().note ? view().note->number : 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.data.dump());
    agentSays(step.data);
    EXPECT_EQ(liveNote(), step.note);
    if (step.shown) {
      ASSERT_TRUE(view().note);
      EXPECT_EQ(view().note->key, step.shown);
      EXPECT_EQ(view().note->number, ++number);
    } else {
      EXPECT_EQ(view().note ? view().note->number : 0, number);
    }
  }
  EXPECT_TRUE(view().agent);
}

TEST_F(CallControlTest, TheOtherPersonsLanguageUnsupportedShowsItsOwnNote) {
  activeCall();
  agentSays(note("call.translate.nolang", kPeer));
  EXPECT_EQ(view().note->key, "call.translate.nolangPeer");
  EXPECT_EQ(liveNote(), LiveNote::limit);
}

TEST_F(CallControlTest, CaptionsFillTheViewWaitForTheirTranslationAndCanBeRetranslated) {
  activeCall();
  agentSays(line("L1", kPeer, false));
  EXPECT_EQ(view().captions.size(), 1u);
  EXPECT_FALSE(store->retranslate("L1"));
  agentSays(line("L1", kPeer, true));
  clock.advance(CaptionBook::kWaitMs - 1);
  EXPECT_FALSE(view().captions[0].untranslated);
  clock.advance(1);
  EXPECT_TRUE(view().captions[0].untranslated);
  agentSays(line("L1", kPeer, true, "hello"));
  EXPECT_EQ(view().captions[0].translation, "hello");
  EXPECT_FALSE(view().captions[0].untranslated);
  EXPECT_TRUE(store->retranslate("L1"));
  EXPECT_FALSE(store->retranslate("L9"));
  EXPECT_EQ(sent(), QStringList{"call.retranslate c1 lineId=L1"});

  // The translated voice arrives: the other person is lowered, and back when a line says
  // the same as was spoken.
  RoomPeer agent = test::agentPeer("c1");
  agent.tracks.push_back({"TR_voice", std::string("ai-voice:") + kMe, RoomTrackKind::audio,
                          RoomTrackSource::other, true, false});
  room()->calls.clear();
  room()->peersNow({agent, test::personPeer(kPeer)});
  test::flushEvents();
  EXPECT_EQ(room()->calls, QStringList{"setVolume peer 0.2"});
  agentSays(line("L2", kPeer, true, "Hallo"));
  EXPECT_EQ(room()->calls.last(), "setVolume peer 1.0");

  // A new agent starts the captions again.
  room()->peersNow({test::agentPeer("c1", "PA_agent2"), test::personPeer(kPeer)});
  test::flushEvents();
  EXPECT_TRUE(view().captions.empty());
  store->hangUp();
  EXPECT_TRUE(view().captions.empty());
}

TEST_F(CallControlTest, TheMicrophoneFollowsTheViewAndARefusalEndsTheCall) {
  activeCall();
  store->setMic(false);
  EXPECT_FALSE(view().micOn);
  test::flushEvents();
  EXPECT_EQ(room()->calls.last(), "setMicEnabled off");
  room()->denyMic = true;
  store->setMic(true);
  test::flushEvents();
  EXPECT_EQ(view().dialog, CallDialog::micDenied);
  EXPECT_EQ(phase(), CallPhase::ended);
  EXPECT_EQ(view().endedReason, "completed");
  EXPECT_EQ(sent(), QStringList{"call.end c1"});
}

TEST_F(CallControlTest, ALostRoomEndsTheCallAsFailedWhenItNeverConnected) {
  prepareRoom = [](test::FakeCallRoom& r) {
    r.connectError = std::make_exception_ptr(std::runtime_error("no route"));
  };
  ASSERT_TRUE(start());
  serve(callState("c1", "ringing"));
  serve(token("c1"));
  test::flushEvents();
  EXPECT_EQ(view().endedReason, "failed");
  EXPECT_TRUE(log.has("mirelvoss call: the call could not connect"));
  EXPECT_TRUE(log.has("mirelvoss call: joining the room"));
  EXPECT_EQ(sent(), (QStringList{"call.start chat1 voice", "call.end c1 failed"}));
}

}  // namespace
}  // namespace mirelvoss::call_control_test
