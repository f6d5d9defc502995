// The store's life, the user's commands and the steps that end and clear a call. The
// service's events are in call_events.cpp, the asynchronous steps in call_steps.cpp.
#include "app/core/call/call_store.h"

#include <algorithm>

#include "app/core/call/call_live.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"

namespace mirelvoss {

// The clock is read from the member because the parameter has been moved from; it is dereferenced
// untested, so Parts must carry one.
CallStore::CallStore(Parts parts)
    : Notifier<CallView>(CallView{}), parts_(std::move(parts)), clock_(*parts_.clock) {}

CallStore::~CallStore() {
  close();
}

void CallStore::build() {
  if (built_ || closed_) return;
  built_ = true;
  if (parts_.socket && !parts_.me.empty()) {
    socketOpen_ = parts_.socket->isOpen();
    subscriptions_.push_back(
        parts_.socket->listenEvents(this, [this](const ServerEvent& e) { onEvent(e); }));
    subscriptions_.push_back(
        parts_.socket->listenStates(this, [this](const SocketState& s) { onState(s); }));
    if (parts_.host) {
      subscriptions_.push_back(parts_.host->listenHolds([this](bool held) { onHold(held); }));
      subscriptions_.push_back(
          parts_.host->listenHangUps([this](PlatformHangUp& r) { onPlatformHangUp(r); }));
    }
  }
  publish();
}

void CallStore::close() {
  if (closed_) return;
  // Set first: from here publish() does nothing and isCurrent() is false, so the stop() below
  // changes no published view.
  closed_ = true;
  // In the order made.
  for (Subscription& s : subscriptions_) s.cancel();
  subscriptions_.clear();
  if (std::shared_ptr<Live> live = std::exchange(live_, nullptr)) {
    live->guard.cancel();
    if (!live->ended) stop(*live);
  }
}

bool CallStore::isCurrent(const std::shared_ptr<Live>& live) const {
  // Compares the object, not the call id, so a step left over from an earlier call in the same
  // chat does not match.
  return live && live_ == live && !closed_;
}

// Commands

bool CallStore::start(const std::string& chatId, bool video) {
  if (closed_ || !parts_.socket || parts_.me.empty()) return false;
  // A running call is brought back to view instead of being replaced; one that has ended and
  // lingers does not stand in the way.
  if (live_ && !live_->ended) {
    restore();
    return false;
  }
  if (!socketOpen_) {
    note(textKey("call.offline"));
    return false;
  }
  std::shared_ptr<Live> live = begin(std::nullopt, chatId, /*outgoing=*/true, video);
  publish();
  startAdoptingPrefs(live);
  startDial(live);
  return true;
}

// True only when the acceptance was sent just now. If the live call is not the one with this id,
// the wish is kept for kPendingAcceptMs and false is returned.
bool CallStore::accept(const std::string& callId, bool cameraOff) {
  if (closed_ || !parts_.socket) return false;
  if (openedCallId_ == callId) cameraOff = true;
  if (live_ && !live_->ended && live_->view.callId == callId) {
    if (live_->view.outgoing) return false;
    if (!acceptLive(live_, cameraOff)) return false;
    restore();
    return true;
  }
  pendingAccept_ = PendingAccept{callId, cameraOff, clock_.now().addMSecs(kPendingAcceptMs)};
  return false;
}

bool CallStore::acceptLive(const std::shared_ptr<Live>& live, bool cameraOff) {
  if (live->ended || live->view.outgoing || live->accepted || !live->view.callId) return false;
  if (!send(ClientEvent{ClientCallAccept{*live->view.callId}})) {
    note(textKey("call.offline"));
    return false;
  }
  live->accepted = true;
  if (cameraOff) live->view.cameraOn = false;
  // Without a token in this time the call is cleared at once, with no ended reason and no
  // lingering view.
  arm(live, kAcceptMs, [this](const std::shared_ptr<Live>& l) {
    if (!l->token) clear(l);
  });
  publish();
  return true;
}

void CallStore::decline() {
  if (closed_ || !live_ || live_->ended || live_->view.outgoing || live_->accepted) return;
  std::shared_ptr<Live> live = live_;
  if (live->view.callId) send(ClientEvent{ClientCallDecline{*live->view.callId}});
  clear(live);
}

void CallStore::hangUp() {
  if (closed_ || !live_ || live_->ended) return;
  std::shared_ptr<Live> live = live_;
  if (!live->placedOrAccepted()) {
    decline();
    return;
  }
  // An outgoing call whose serverState is not yet active ends as cancelled; an active one, or an
  // accepted incoming one, ends as completed.
  const bool cancelled = live->view.outgoing && live->serverState != "active";
  hangUpLive(live, cancelled ? "cancelled" : "completed");
}

void CallStore::restore() {
  if (closed_ || !live_) return;
  live_->view.minimized = false;
  publish();
}

void CallStore::minimize() {
  if (closed_ || !live_) return;
  live_->view.minimized = true;
  publish();
}

void CallStore::dismissNote() {
  if (closed_) return;
  note_.reset();
  publish();
}

void CallStore::dismissDialog() {
  if (closed_) return;
  dialog_.reset();
  publish();
}

// Steps

std::shared_ptr<CallStore::Live> CallStore::begin(std::optional<std::string> callId,
                                                  const std::string& chatId, bool outgoing,
                                                  bool video) {
  // A call that ended and still lingers gives way at once.
  if (live_) clear(live_);
  auto live = std::make_shared<Live>();
  live->view = CallView::newCall(std::move(callId), chatId, outgoing, video);
  live->cameraAnnounced = video;
  live->shownCaptions = live->captions.lines();
  if (!outgoing) live->serverState = "ringing";
  live_ = live;
  return live;
}

// Ends the call here whether or not the message went out. With an id the server is told now;
// dialled but without one, the hang-up is kept under the chat; never dialled, there is nothing to
// tell.
void CallStore::hangUpLive(const std::shared_ptr<Live>& live, const std::string& reason,
                           bool failed) {
  if (live->ended) return;
  if (live->view.callId) {
    send(ClientEvent{ClientCallEnd{*live->view.callId, failed}});
  } else if (live->dialed) {
    // The id comes with the call's state; "call.end" then goes out with its token.
    hangups_[*live->view.chatId] =
        HangUpEntry{clock_.now().addMSecs(kEarlyHangUpMs), failed, live, std::nullopt};
  }
  finish(live, reason);
}

void CallStore::finish(const std::shared_ptr<Live>& live, const std::string& reason) {
  // stop() must come before publish(), which derives the phase from ended and closes the talking
  // stretch. The reason then stays on view until clear() runs kLingerMs later.
  stop(*live);
  appLog(logarea::kCall, QStringLiteral("ended (%1)").arg(QString::fromStdString(reason)));
  live->view.endedReason = reason;
  live->view.captions.clear();
  publish();
  arm(live, kLingerMs, [this](const std::shared_ptr<Live>& l) { clear(l); });
}

void CallStore::stop(Live& live) {
  live.ended = true;
  if (live.view.callId) remember(*live.view.callId);
  // Taken out before leave(), so the session is left once.
  if (std::shared_ptr<CallSession> session = std::exchange(live.session, nullptr)) {
    session->leave();
  }
  live.captions.clear();
  live.shownCaptions = live.captions.lines();
  live.view.captions.clear();
  live.captionTimer.cancel();
  if (live.hostTold) {
    live.hostTold = false;
    const std::optional<std::string> id =
        live.call ? std::optional(live.call->id) : live.view.callId;
    if (id && parts_.host) parts_.host->callEnded(*id);
  }
}

// Ends a running call silently or removes one that has already ended. If another call has taken
// its place, that one is left alone.
void CallStore::clear(const std::shared_ptr<Live>& live) {
  live->guard.cancel();
  if (!live->ended) stop(*live);
  if (live_ == live) {
    live_.reset();
    publish();
  }
}

void CallStore::mediaLost(const std::shared_ptr<Live>& live) {
  if (!isCurrent(live) || live->ended) return;
  if (live->connectedOnce) {
    hangUpLive(live, "completed");
  } else {
    appLog(logarea::kCall, QStringLiteral("the call could not connect"));
    hangUpLive(live, "failed", /*failed=*/true);
  }
}

void CallStore::remember(const std::string& callId) {
  // Taken out first so that an id seen again counts as the newest; the front one is dropped when
  // there are more than kRemembered.
  remembered_.erase(callId);
  remembered_.insert(callId);
  while (remembered_.size() > kRemembered) remembered_.erase(remembered_.front());
}

void CallStore::arm(const std::shared_ptr<Live>& live, std::int64_t ms,
                    std::function<void(const std::shared_ptr<Live>&)> action) {
  // The timer is stored in the call itself, so a strong pointer here would keep the call alive
  // through its own guard. On firing, the action runs only if the call is still current.
  std::weak_ptr<Live> weak = live;
  live->guard = clock_.singleShot(ms, [this, weak, action = std::move(action)] {
    std::shared_ptr<Live> armed = weak.lock();
    if (armed && isCurrent(armed)) action(armed);
  });
}

// Publishing

void CallStore::note(const char* key) {
  if (closed_) return;
  // The count makes two notes with the same key differ, as 1 and 2, so a repeat is a new value.
  note_ = CallNote{key, ++noteCount_};
  publish();
}

void CallStore::raise(CallDialog dialog) {
  if (closed_) return;
  dialog_ = dialog;
  publish();
}

// Keeps the talking time. publish() calls this before copying the view, because it may change
// talkingSince and talkedMs.
void CallStore::followTalk(const std::shared_ptr<Live>& live) {
  const bool under = !live->ended && live->serverState == "active";
  const std::int64_t now = clock_.nowMs();
  // Whatever comes first after a stop of this program (a tick, an event, a redraw) settles it.
  if (live->stopWatch.isActive()) settleStop(*live, now);
  if (under && !live->stopWatch.isActive()) {
    live->lastTickMs = now;
    std::weak_ptr<Live> weak = live;
    live->stopWatch = clock_.periodic(kTickMs, [this, weak] {
      std::shared_ptr<Live> ticked = weak.lock();
      if (!ticked) return;
      const std::int64_t at = clock_.nowMs();
      bool changed = settleStop(*ticked, at);
      // A room that said nothing meanwhile (one without media) is taken at its word again.
      if (ticked->unsureUntilMs && at >= *ticked->unsureUntilMs) {
        ticked->unsureUntilMs.reset();
        changed = true;
      }
      if (changed && isCurrent(ticked)) publish();
    });
  } else if (!under) {
    live->stopWatch.cancel();
  }
  // Both hear each other: this device the other person's media, theirs this one's.
  const RemoteMedia& remote = live->view.remote;
  const bool talking = under && remote.present && remote.hears;
  if (talking == live->view.talkingSince.has_value()) return;
  if (talking) {
    live->view.talkingSince = QDateTime::fromMSecsSinceEpoch(now);
  } else {
    // A stretch begun at 10000 and ended at 25000 adds 15000; a clock set back adds nothing.
    live->view.talkedMs +=
        std::max<std::int64_t>(0, now - live->view.talkingSince->toMSecsSinceEpoch());
    live->view.talkingSince.reset();
  }
}

void CallStore::noticeStop() {
  if (live_ && live_->stopWatch.isActive() && settleStop(*live_, clock_.nowMs())) publish();
}

bool CallStore::settleStop(Live& live, std::int64_t now) {
  // The exchange moves the last tick to now in the same step, so one stop is counted once. Ticks
  // come every kTickMs, and a gap of up to kStallMs is ordinary lateness.
  const std::int64_t gap = now - std::exchange(live.lastTickMs, now);
  if (gap <= kStallMs) return false;
  if (live.view.talkingSince) {
    // The stretch going on ends at the stop, with the time the other side takes to notice the
    // gap in this side's media; the rest starts now.
    const std::int64_t before =
        live.view.talkingSince->msecsTo(QDateTime::fromMSecsSinceEpoch(now));
    // With 60000 since the start and a gap of 20000, 40000 plus kUnnoticedGapMs is added, at most
    // 60000. A stretch shorter than the gap less that allowance adds 0.
    live.view.talkedMs += std::clamp<std::int64_t>(before - gap + kUnnoticedGapMs, 0, before);
    live.view.talkingSince = QDateTime::fromMSecsSinceEpoch(now);
  }
  live.unsureUntilMs = now + kUnsureMs;
  appLog(logarea::kCall, QStringLiteral("this program was stopped during the call"));
  return true;
}

void CallStore::publish() {
  if (closed_) return;
  CallView next;
  if (live_) {
    followTalk(live_);
    const Live& live = *live_;
    // A copy: phase, network, note and dialog are filled in anew each time and not kept in
    // live.view.
    next = live.view;
    next.phase =
        derivePhase(live.ended, live.view.outgoing, live.accepted, live.serverState, live.link);
    // After a stall the link may still read connected, so it is shown as weak until unsureUntilMs
    // is reset; other links are shown as they are.
    next.network = networkOf(live.unsureUntilMs && live.link == SessionLink::connected
                                 ? SessionLink::weak
                                 : live.link);
  }
  next.note = note_;
  next.dialog = dialog_;
  set(std::move(next));
}

// False means that there is no socket or that the socket did not take the event; dial() and
// acceptLive() then show the offline note.
bool CallStore::send(ClientEvent event) {
  return parts_.socket && parts_.socket->send(event);
}

}  // namespace mirelvoss
