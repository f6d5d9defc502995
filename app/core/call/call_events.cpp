// What the service's call events, the socket's states and the platform's call service do to
// the current call.
#include "app/core/call/call_live.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"

namespace mirelvoss {

// Picks the handler by the event's type at compile time; a type without a branch is ignored.
void CallStore::onEvent(const ServerEvent& event) {
  if (closed_) return;
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ServerCallRinging>) {
          onRinging(e.call);
        } else if constexpr (std::is_same_v<E, ServerCallState>) {
          onCallState(e.call);
        } else if constexpr (std::is_same_v<E, ServerCallToken>) {
          onToken(e);
        } else if constexpr (std::is_same_v<E, ServerCallRefused>) {
          onRefused(e);
        } else if constexpr (std::is_same_v<E, ServerCallTranslation>) {
          onTranslation(e);
        } else if constexpr (std::is_same_v<E, ServerCallNoticeAsk>) {
          onNoticeAsk(e);
        }
      },
      event.value);
}

void CallStore::onRinging(const CallDto& call) {
  // Another device of this account rang out, or a late event of an ended call.
  if (call.callerId == parts_.me || call.state != "ringing" || remembered_.contains(call.id)) {
    return;
  }
  if (!live_ || live_->ended) {
    ring(call);
    return;
  }
  // Both people called each other at once: keep theirs until the service decides about ours.
  Live& current = *live_;
  // Parking is possible only while this user's call has no id yet. Any other ringing during a
  // running call is ignored.
  if (current.view.outgoing && !current.view.callId && current.view.chatId == call.chatId) {
    current.parked = call;
  }
}

void CallStore::ring(const CallDto& call) {
  std::shared_ptr<Live> live = begin(call.id, call.chatId, /*outgoing=*/false, call.video);
  live->call = call;
  live->view.call = call;
  publish();
  startAdoptingPrefs(live);
  // An unanswered ring is cleared after kRingMs; the check leaves a call alone that was accepted
  // in the meantime.
  arm(live, kRingMs, [this](const std::shared_ptr<Live>& l) {
    if (!l->accepted) clear(l);
  });
  // The accept came before the call itself was known here. It is taken out before its time is
  // checked, so it is used up even when it has expired.
  if (pendingAccept_ && pendingAccept_->callId == call.id) {
    const PendingAccept pending = *std::exchange(pendingAccept_, std::nullopt);
    if (clock_.now() <= pending.until && isCurrent(live)) acceptLive(live, pending.cameraOff);
  }
}

// Once the call has an id, only that id counts. Before that, a parked call matches only when it
// turns active, and an outgoing call matches by its chat.
bool CallStore::matches(const Live& live, const CallDto& call) const {
  if (live.view.callId) return *live.view.callId == call.id;
  if (live.parked && live.parked->id == call.id) return call.state == "active";
  // An active call of the other person in the same chat takes the place of this user's
  // outgoing call.
  return live.view.outgoing && live.view.chatId == call.chatId &&
         (call.callerId == parts_.me || call.state == "active");
}

void CallStore::onCallState(const CallDto& call) {
  const bool ended = call.state == "ended";
  // This user hung up before the call had an id. The first state of the call supplies the id,
  // which is stored for onToken to end the call by. An entry that has expired, or whose call has
  // ended, is dropped and the state is handled as usual.
  if (auto entry = hangups_.find(call.chatId);
      entry != hangups_.end() && call.callerId == parts_.me && !remembered_.contains(call.id)) {
    if (!ended && clock_.now() <= entry->second.until) {
      entry->second.callId = call.id;
      return;
    }
    hangups_.erase(entry);
  }
  if (ended) {
    // Remembered even when it is not the current call, so late ringing or active events of it are
    // ignored here and in onRinging.
    remember(call.id);
  } else if (remembered_.contains(call.id)) {
    return;
  }
  if (!live_) return;
  std::shared_ptr<Live> live = live_;
  // The other person gave up before the service decided; this user's own outgoing call goes on.
  if (live->parked && live->parked->id == call.id && ended) {
    live->parked.reset();
    return;
  }
  if (!matches(*live, call)) return;

  live->call = call;
  live->view.call = call;
  // An outgoing call learns its id here, and from then on matches() goes by the id. If the other
  // person's call won, this is the id of theirs.
  if (!live->view.callId) live->view.callId = call.id;

  const bool ours = live->placedOrAccepted();
  if (ended) {
    if (!ours) {
      clear(live);
    } else if (live->ended) {
      // The call was already ended here, so only the reason is brought in line with the service's
      // outcome, or emptied when there is none.
      live->view.endedReason = call.outcome ? std::optional(call.outcome->value) : std::nullopt;
      publish();
    } else {
      finish(live, call.outcome ? call.outcome->value : "completed");
    }
    return;
  }
  if (live->ended) return;
  if (call.state != "active") {
    live->serverState = "ringing";
    if (live->view.outgoing) live->view.rung = true;
    publish();
    return;
  }
  if (!ours) {
    // Answered on another device.
    clear(live);
    return;
  }
  // A repeated active state only refreshes the view, so the time of answering does not start
  // again.
  if (live->serverState == "active") {
    publish();
    return;
  }
  live->serverState = "active";
  if (live->view.outgoing) live->guard.cancel();
  // An accepted call that is active but gets no token within kActiveMs is cleared.
  if (live->accepted && !live->token) {
    arm(live, kActiveMs, [this](const std::shared_ptr<Live>& l) {
      if (!l->token) clear(l);
    });
  }
  live->view.answeredAt = clock_.now();
  live->view.rung = true;
  publish();
  // Must follow the change of serverState, as sendChoices sends nothing before "active". Choices
  // made while it rang go out now.
  sendChoices(*live);
}

// Ends a call that was hung up before its id was known, or else starts the media of the current
// call.
void CallStore::onToken(const ServerCallToken& token) {
  for (auto entry = hangups_.begin(); entry != hangups_.end(); ++entry) {
    if (entry->second.callId != token.callId) continue;
    // Copied first, because erasing ends the life of the entry. The loop is left on both paths
    // afterwards, so the erased iterator is not used again.
    const HangUpEntry hangUp = entry->second;
    hangups_.erase(entry);
    if (clock_.now() > hangUp.until) break;
    send(ClientEvent{ClientCallEnd{token.callId, hangUp.failed}});
    remember(token.callId);
    // Gives the record its id, so that the service's later ended state matches it and can fill in
    // the reason.
    if (isCurrent(hangUp.live) && !hangUp.live->view.callId) {
      hangUp.live->view.callId = token.callId;
      publish();
    }
    return;
  }
  if (!live_) return;
  std::shared_ptr<Live> live = live_;
  // An early token (before the call's first state) does not match and is dropped.
  if (live->ended || live->view.callId != token.callId || live->token ||
      !live->placedOrAccepted()) {
    return;
  }
  live->token = Live::Token{token.token, token.url};
  live->guard.cancel();
  // An outgoing call starts its media while the other side still rings. If it is not active within
  // kTokenWaitMs, it is hung up as missed.
  if (live->view.outgoing && live->serverState != "active") {
    arm(live, kTokenWaitMs, [this](const std::shared_ptr<Live>& l) {
      if (l->serverState != "active") hangUpLive(l, "missed");
    });
  }
  startMedia(live);
}

void CallStore::onRefused(const ServerCallRefused& refused) {
  // The service turned the call down, so a hang-up waiting for its id has nothing left to end.
  hangups_.erase(refused.chatId);
  if (!live_) return;
  std::shared_ptr<Live> live = live_;
  if (live->ended || !live->view.outgoing || live->view.callId ||
      live->view.chatId != refused.chatId) {
    return;
  }
  // Taken out before the record is cleared and rung only after that, so the other person's call
  // gets a record of its own.
  std::optional<CallDto> parked = std::exchange(live->parked, std::nullopt);
  clear(live);
  note(refused.reason == "limit" ? textKey("call.limit") : textKey("call.line.failed"));
  if (parked) ring(*parked);
}

void CallStore::onState(const SocketState& state) {
  // Updated before any return, so the stored state stays right without a call too. Only a change
  // from closed to open goes further.
  const bool wasOpen = std::exchange(socketOpen_, isOpen(state));
  if (closed_ || wasOpen || !socketOpen_) return;
  if (!live_ || live_->ended) return;
  std::shared_ptr<Live> live = live_;
  // Choices that could not be sent during the drop go out now; those already sent are not
  // repeated.
  if (live->token) {
    sendChoices(*live);
    return;
  }
  // A call without its token cannot have reached the service's room across the drop.
  if (live->placedOrAccepted()) hangUpLive(live, "failed", /*failed=*/true);
}

void CallStore::onHold(bool held) {
  if (closed_ || !live_ || live_->ended || !live_->placedOrAccepted()) return;
  if (live_->held == held) return;
  live_->held = held;
  appLog(logarea::kCall,
         held ? QStringLiteral("held by the phone") : QStringLiteral("released by the phone"));
  live_->view.held = held;
  publish();
  // live_ is tested again because publish() may run code that changes the current call.
  if (live_ && live_->session) live_->session->setHeld(held);
}

void CallStore::onPlatformHangUp(PlatformHangUp& request) {
  if (closed_) return;
  // The call was accepted but has not rung here yet. Remembering its id makes onRinging ignore it
  // when it does arrive, and the service gets a decline.
  if (pendingAccept_ && pendingAccept_->callId == request.callId) {
    pendingAccept_.reset();
    remember(request.callId);
    send(ClientEvent{ClientCallDecline{request.callId}});
    appLog(logarea::kCall, QStringLiteral("ended by the phone before it rang here"));
  }
  if (!live_ || live_->ended) return;
  const bool same =
      live_->view.callId == request.callId || (live_->call && live_->call->id == request.callId);
  if (!same) return;
  appLog(logarea::kCall, QStringLiteral("ended by the phone"));
  hangUp();
  // Set only when the current call was the one named and has been hung up.
  request.handled = true;
}

}  // namespace mirelvoss
