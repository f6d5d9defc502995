// The call view's phase rule and its copy, which tells keeping a field from emptying it.
#include <gtest/gtest.h>

#include "app/core/call/call_view.h"

namespace mirelvoss {
namespace {

// The cases pit the inputs against each other to fix their order: ended wins even over an active
// call with a connected link, and an incoming call that was not accepted here stays incoming
// whatever the service and the link say.
TEST(CallView, ThePhaseFollowsTheFirstRuleThatApplies) {
  struct Case {
    bool ended, outgoing, accepted;
    // Empty while the service has not yet given the call a state; a dialled call is then outgoing
    // even with a connected link.
    const char* server;
    SessionLink link;
    CallPhase phase;
  };
  // For an active call that was accepted or dialled, only a connecting link holds the phase at
  // connecting. Weak and lost links still count as active, so a bad network does not throw the
  // view back.
  const Case cases[] = {
      {true, true, false, "active", SessionLink::connected, CallPhase::ended},
      {false, false, false, "active", SessionLink::connected, CallPhase::incoming},
      // Accepted here while the service still says ringing.
      {false, false, true, "ringing", SessionLink::connected, CallPhase::connecting},
      {false, false, true, "active", SessionLink::connecting, CallPhase::connecting},
      {false, false, true, "active", SessionLink::lost, CallPhase::active},
      // An outgoing call that is active shows connecting until the other person joins.
      {false, true, false, "active", SessionLink::connecting, CallPhase::connecting},
      {false, true, false, "active", SessionLink::weak, CallPhase::active},
      {false, true, false, "", SessionLink::connected, CallPhase::outgoing},
      {false, true, false, "ringing", SessionLink::connecting, CallPhase::outgoing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(derivePhase(c.ended, c.outgoing, c.accepted, c.server, c.link)),
              nameOf(c.phase))
        << c.ended << c.outgoing << c.accepted << c.server << nameOf(c.link).toStdString();
  }
  // A link still being set up counts as good, so no network warning shows before there is a
  // connection to judge.
  EXPECT_EQ(networkOf(SessionLink::connecting), CallNetwork::good);
  EXPECT_EQ(networkOf(SessionLink::connected), CallNetwork::good);
  EXPECT_EQ(networkOf(SessionLink::weak), CallNetwork::weak);
  EXPECT_EQ(networkOf(SessionLink::lost), CallNetwork::lost);
}

TEST(CallView, IdleAndNewCallsStartAsDescribed) {
  const CallView idle;
  EXPECT_EQ(idle.phase, CallPhase::idle);
  EXPECT_TRUE(idle.micOn);
  EXPECT_FALSE(idle.cameraOn);
  EXPECT_FALSE(idle.translation.has_value());
  EXPECT_TRUE(idle.captions.empty());

  // A dialled call has no id until the service names it, hence the empty first argument.
  const CallView video = CallView::newCall(std::nullopt, "chat1", true, true);
  EXPECT_EQ(video.phase, CallPhase::outgoing);
  EXPECT_TRUE(video.cameraOn);
  EXPECT_EQ(video.callId, std::nullopt);
  EXPECT_EQ(video.translation, (CallTranslation{"both", "back"}));
  const CallView voice = CallView::newCall(std::string("c1"), "chat1", false, false);
  EXPECT_EQ(voice.phase, CallPhase::incoming);
  EXPECT_EQ(voice.callId, "c1");
  EXPECT_FALSE(voice.cameraOn);
}

// A field left out of the change keeps its value, while one given as std::nullopt is emptied, so
// the change has to tell unset from empty.
TEST(CallView, ACopyKeepsClearsOrSetsTheFieldsThatMayBeEmpty) {
  CallView view = CallView::newCall(std::string("c1"), "chat1", false, false);
  view.endedReason = "missed";
  view.note = CallNote{"call.offline", 1};

  const CallView kept = view.copyWith({.micOn = false});
  EXPECT_EQ(kept.endedReason, "missed");
  EXPECT_EQ(kept.note, view.note);
  EXPECT_FALSE(kept.micOn);

  const CallView cleared = view.copyWith({.callId = std::nullopt,
                                          .endedReason = std::nullopt,
                                          .translation = std::nullopt,
                                          .note = std::nullopt});
  EXPECT_EQ(cleared.endedReason, std::nullopt);
  EXPECT_EQ(cleared.callId, std::nullopt);
  EXPECT_EQ(cleared.translation, std::nullopt);
  EXPECT_EQ(cleared.note, std::nullopt);
  // Still true although the first copy turned it off: copyWith() leaves the view it is called on
  // as it was.
  EXPECT_TRUE(cleared.micOn);

  const CallView set =
      view.copyWith({.endedReason = std::string("completed"), .dialog = CallDialog::micDenied});
  EXPECT_EQ(set.endedReason, "completed");
  EXPECT_EQ(set.dialog, CallDialog::micDenied);
  EXPECT_NE(set, view);
  EXPECT_EQ(view.copyWith({}), view);
}

TEST(CallView, ATranslationChangeReplacesOnlyWhatItNames) {
  CallTranslation t{"voice", "sent", "off", "u2", "consent", LiveNote::limit};
  EXPECT_TRUE(t.off());
  EXPECT_EQ(t.changed({.mode = "text"}),
            (CallTranslation{"text", "sent", "off", "u2", "consent", LiveNote::limit}));
  // realtime replaces the three together, empty ones too.
  EXPECT_EQ(t.changed({.realtime = true, .state = "on"}),
            (CallTranslation{"voice", "sent", "on", std::nullopt, std::nullopt, LiveNote::limit}));
  // setNote decides whether note is looked at: set without a note, it empties the field, and on
  // the next line a note without setNote is ignored, so limit stays.
  EXPECT_EQ(t.changed({.setNote = true}).note, std::nullopt);
  EXPECT_EQ(t.changed({.note = LiveNote::down}).note, LiveNote::limit);
}

}  // namespace
}  // namespace mirelvoss
