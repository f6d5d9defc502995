// The in-call commands (microphone, camera, facing, translation choice, retranslation, the AI
// notice) and the service's translation events. A command acts only on a call that is in
// call: current, not ended, placed or accepted here.
#include "app/core/call/call_live.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void logControlError(const QString& message) {
  appLog(logarea::kCall, QStringLiteral("a call command failed: %1").arg(message));
}

}  // namespace

// The gate for the commands below. An incoming call that still rings unanswered gives null too.
// The pointer is borrowed from live_, so work that goes on after the command must hold the shared
// pointer instead, as setCamera does for turnCamera.
CallStore::Live* CallStore::inCall() const {
  if (closed_ || !live_ || live_->ended || !live_->placedOrAccepted()) return nullptr;
  return live_.get();
}

void CallStore::setMic(bool on) {
  Live* live = inCall();
  if (!live || live->view.micOn == on) return;
  // The view changes at once, so a second tap with the same value stops at the check above.
  // onLocal later overwrites it with the state the session reports.
  live->view.micOn = on;
  publish();
  // The session reports the real state through its local handler, or fails the call.
  if (live->session) live->session->setMic(on);
}

void CallStore::setCamera(bool on) {
  Live* live = inCall();
  if (!live || live->view.cameraOn == on) return;
  live->view.cameraOn = on;
  // Cleared before the new attempt; a refusal left over from an earlier one would silence this
  // attempt's failure message.
  live->cameraRefused = false;
  publish();
  if (live->session)
    detached(turnCamera(this, live_, live->session->setCamera(on)), logControlError);
}

// Puts the camera switch back when the session could not turn the camera on. The parameters are
// taken by value because the coroutine can outlive both its caller and the store.
QCoro::Task<void> CallStore::turnCamera(QPointer<CallStore> self, std::shared_ptr<Live> live,
                                        QCoro::Task<bool> turned) {
  // Read before the wait, as the user may switch again meanwhile. Turning the camera off needs no
  // undoing, so a false here ends the work after the wait.
  const bool wanted = live->view.cameraOn;
  const bool done = co_await turned;
  // The service hears of the camera only through the local handler, so a camera that never
  // opened is never announced.
  if (!wanted || done || !self || !self->isCurrent(live) || live->ended) co_return;
  // The switch was turned off during the wait, so there is nothing to put back and no failure to
  // tell.
  if (!live->view.cameraOn) co_return;
  live->view.cameraOn = false;
  self->publish();
  // A refusal has said so already; a camera that is missing or busy says it here.
  if (!live->cameraRefused) self->note(textKey("call.cameraFailed"));
}

void CallStore::flipCamera() {
  Live* live = inCall();
  if (!live) return;
  // The view takes the new facing even without a session; a session that exists is told after the
  // view.
  live->view.facing = live->view.facing == CallFacing::front ? CallFacing::back : CallFacing::front;
  publish();
  if (live->session) live->session->setFacing(live->view.facing);
}

// Goes by the session alone, not by inCall(), so the track stays available for as long as the
// record keeps its session.
std::shared_ptr<RoomVideoTrack> CallStore::localVideoTrack() const {
  return live_ && live_->session ? live_->session->localVideo() : nullptr;
}

std::shared_ptr<RoomVideoTrack> CallStore::remoteVideoTrack() const {
  return live_ && live_->session ? live_->session->remoteVideo() : nullptr;
}

// Translation

void CallStore::setTranslate(std::optional<std::string> mode, std::optional<std::string> selfView) {
  Live* live = inCall();
  if (!live) return;
  // Marks the value as the user's own. sendChoices sends only marked values, so the marks must be
  // set before it runs.
  if (mode) live->modeChosen = true;
  if (selfView) live->selfViewChosen = true;
  applyTranslation(*live,
                   TranslationChange{.mode = std::move(mode), .selfView = std::move(selfView)});
  sendChoices(*live);
}

void CallStore::applyTranslation(Live& live, const TranslationChange& change) {
  if (!live.view.translation) return;
  const CallTranslation& before = *live.view.translation;
  CallTranslation next = before.changed(change);
  // Only mode, self view and note are compared, so a change of the realtime state alone would stop
  // here. onTranslation and answerNotice therefore call changed() on the view themselves.
  if (next.mode == before.mode && next.selfView == before.selfView && next.note == before.note) {
    return;
  }
  live.view.translation = std::move(next);
  publish();
  if (live.session) live.session->setLive(sessionLive(live));
}

// Also records the flag it hands out, which refreshCaptions compares to see whether the session
// needs telling again.
SessionLive CallStore::sessionLive(Live& live) {
  live.sameFlag = live.captions.newest().same;
  const CallTranslation translation = live.view.translation.value_or(CallTranslation{});
  return SessionLive{translation.mode, translation.note, live.sameFlag};
}

// Can be called at any time: it sends only what the user chose and the service has not yet been
// sent. It runs after a choice, when the call turns active, when the socket reopens and when the
// agent is reset.
void CallStore::sendChoices(Live& live) {
  if (!live.view.callId || live.serverState != "active" || live.ended || !live.view.translation) {
    return;
  }
  const CallTranslation& translation = *live.view.translation;
  std::optional<std::string> mode;
  std::optional<std::string> selfView;
  // An empty sentMode differs from any mode, so the first choice goes out; a second call with the
  // same mode sends nothing.
  if (live.modeChosen && live.sentMode != translation.mode) mode = translation.mode;
  if (live.selfViewChosen && live.sentSelfView != translation.selfView) {
    selfView = translation.selfView;
  }
  if (!mode && !selfView) return;
  ClientCallTranslate event{*live.view.callId};
  if (mode) event.mode = ClientCallTranslateMode{*mode};
  if (selfView) event.selfView = ClientCallTranslateSelfView{*selfView};
  // Stored as sent only after send() succeeds, so a choice that failed to go out is tried again by
  // the next call.
  if (!send(ClientEvent{std::move(event)})) return;
  if (mode) live.sentMode = mode;
  if (selfView) live.sentSelfView = selfView;
}

void CallStore::onTranslation(const ServerCallTranslation& event) {
  Live* live = inCall();
  if (!live || live->view.callId != event.callId || !live->view.translation) return;
  TranslationChange change;
  change.realtime = true;
  change.state = event.state.value;
  change.by = event.by;
  if (event.why) change.why = event.why->value;
  live->view.translation = live->view.translation->changed(change);
  // Translation that is off needs no notice. Otherwise a missing or unanswered notice becomes the
  // answered banner, and one already answered is kept.
  if (live->view.translation->off()) {
    live->view.notice.reset();
  } else if (!live->view.notice || !live->view.notice->answered) {
    live->view.notice = NoticeAsk::answeredBanner();
  }
  publish();
}

// The AI notice

void CallStore::onNoticeAsk(const ServerCallNoticeAsk& event) {
  Live* live = inCall();
  if (!live || live->view.callId != event.callId) return;
  // A question that comes after translation was turned off is dropped.
  if (live->view.translation && live->view.translation->off()) return;
  live->view.notice = NoticeAsk{event.full, false};
  publish();
}

void CallStore::answerNotice(bool on) {
  Live* live = inCall();
  if (!live || !live->view.callId || !live->view.notice) return;
  // A copy, because the view's notice is replaced or reset below while the reason still depends on
  // whether it had been answered.
  const NoticeAsk notice = *live->view.notice;
  // A full notice not yet answered gives "full"; once answered, it is the banner that the user
  // acts on.
  const std::string kind = notice.full && !notice.answered ? "full" : "banner";
  send(ClientEvent{ClientCallNotice{*live->view.callId, ClientCallNoticeKind{kind},
                                    ClientCallNoticeChoice{on ? "on" : "off"}}});
  // Sent or not, the choice holds here.
  if (on) {
    live->view.notice = NoticeAsk::answeredBanner();
  } else {
    live->view.notice.reset();
    if (live->view.translation) {
      TranslationChange change;
      change.realtime = true;
      change.state = "off";
      change.by = parts_.me;
      // Turning off from the answered banner gives "turnedOff"; saying no to the first question
      // gives "declined".
      change.why = notice.answered ? "turnedOff" : "declined";
      live->view.translation = live->view.translation->changed(change);
    }
  }
  publish();
}

// Reports that the notice was displayed, which is not an answer: the view stays as it is, and a
// repeated call sends again until the notice is answered.
void CallStore::noticeShown() {
  Live* live = inCall();
  if (!live || !live->view.callId || !live->view.notice || live->view.notice->answered) return;
  send(ClientEvent{ClientCallNotice{
      *live->view.callId, ClientCallNoticeKind{live->view.notice->full ? "full" : "banner"},
      ClientCallNoticeChoice{"shown"}}});
}

// True only when the request was sent. An unknown line id and a line that is not yet final both
// give false.
bool CallStore::retranslate(const std::string& lineId) {
  Live* live = inCall();
  if (!live || !live->view.callId) return false;
  const std::vector<CaptionLine>& lines = *live->captions.lines();
  const bool final = std::any_of(lines.begin(), lines.end(), [&](const CaptionLine& line) {
    return line.id == lineId && line.final;
  });
  if (!final) return false;
  return send(ClientEvent{ClientCallRetranslate{*live->view.callId, lineId}});
}

}  // namespace mirelvoss
