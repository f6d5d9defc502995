// What the call's media session reports back (its nine handlers), the translation agent's data
// and the caption timer. Every handler acts only while its call is current and not ended, so a
// late report of an earlier call's session changes nothing.
#include "app/core/call/call_live.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"

namespace mirelvoss {

namespace {

// The key does two jobs: onAgentNote matches it against the agent's message, and it is also the
// text key shown to the user.
struct AgentNote {
  const char* key;
  LiveNote note;
};

// The agent's note keys and the note each sets.
constexpr AgentNote kAgentNotes[] = {
    {textKey("call.translate.down"), LiveNote::down},
    {textKey("call.translate.limit"), LiveNote::limit},
    {textKey("call.translate.ended"), LiveNote::limit},
    {textKey("call.translate.nolang"), LiveNote::limit},
    {textKey("call.translate.novoice"), LiveNote::limit},
};

}  // namespace

// The handlers hold the store and the record weakly, so they keep neither alive and do nothing
// once the store is gone. The link and lost handlers skip the check in current() and pass on
// weak.lock(), which is null once the record is gone and may also be an older call's record.
SessionHandlers CallStore::handlersFor(const std::shared_ptr<Live>& live) {
  QPointer<CallStore> self = this;
  std::weak_ptr<Live> weak = live;
  // The record, while it is the current call and has not ended.
  auto current = [self, weak]() -> std::shared_ptr<Live> {
    std::shared_ptr<Live> l = weak.lock();
    return self && l && self->isCurrent(l) && !l->ended ? l : nullptr;
  };
  SessionHandlers h;
  h.link = [self, weak](SessionLink link) {
    if (self) self->onMediaLink(weak.lock(), link);
  };
  h.remote = [self, current](const RemoteMedia& remote) {
    if (std::shared_ptr<Live> l = current()) {
      l->view.remote = remote;
      self->publish();
    }
  };
  h.local = [self, current](bool camera, bool mic) {
    if (std::shared_ptr<Live> l = current()) self->onLocal(*l, camera, mic);
  };
  h.failed = [self, current](bool denied) {
    if (std::shared_ptr<Live> l = current()) self->onSessionFailed(l, denied);
  };
  h.lost = [self, weak] {
    if (self) self->mediaLost(weak.lock());
  };
  h.cameraDenied = [self, current] {
    std::shared_ptr<Live> l = current();
    if (!l) return;
    // turnCamera reads this flag after its wait and then leaves out its own failure message, so a
    // refusal is told once.
    l->cameraRefused = true;
    self->note(textKey("call.cameraDenied"));
  };
  h.data = [self, current](const LiveData& data) {
    if (std::shared_ptr<Live> l = current()) self->onAgentData(l, data);
  };
  h.agentReset = [self, current] {
    if (std::shared_ptr<Live> l = current()) self->onAgentReset(l);
  };
  h.agentSeen = [self, current] {
    std::shared_ptr<Live> l = current();
    // Only the first sighting publishes; onAgentData sets the same flag when data arrives before
    // this report.
    if (!l || l->view.agent) return;
    l->view.agent = true;
    self->publish();
  };
  return h;
}

void CallStore::onLocal(Live& live, bool camera, bool mic) {
  // Compared with what was last announced, not with the view: setCamera has already changed the
  // view, so a comparison there would find no difference and announce nothing. With
  // cameraAnnounced false, a first report of true sends one event and a second report of true
  // sends none. Before the call has an id the flag stays as it is, so a later report can still
  // announce.
  if (camera != live.cameraAnnounced && live.view.callId) {
    live.cameraAnnounced = camera;
    send(ClientEvent{ClientCallCamera{*live.view.callId, camera}});
  }
  live.view.micOn = mic;
  live.view.cameraOn = camera;
  publish();
}

// Both kinds of failure end in mediaLost; they differ only in what the user is told first.
void CallStore::onSessionFailed(const std::shared_ptr<Live>& live, bool denied) {
  if (denied) {
    raise(CallDialog::micDenied);
  } else if (!(live->view.minimized && !live->connectedOnce)) {
    // Left out only for a minimized call that never connected; a minimized call that had connected
    // still gets the message.
    note(textKey("call.line.failed"));
  }
  mediaLost(live);
}

void CallStore::onAgentReset(const std::shared_ptr<Live>& record) {
  // A new agent: captions and choices start again.
  Live& live = *record;
  live.captions.clear();
  refreshCaptions(record);
  // Only the down note belongs to the agent that went away. A limit note holds for the rest of the
  // call and stays.
  if (live.view.translation && live.view.translation->note == LiveNote::down) {
    applyTranslation(live, TranslationChange{.setNote = true, .note = std::nullopt});
  }
  // Forgetting what was sent makes sendChoices treat the user's choices as new. Values the user
  // never chose are still not sent.
  live.sentMode.reset();
  live.sentSelfView.reset();
  sendChoices(live);
}

void CallStore::onAgentData(const std::shared_ptr<Live>& record, const LiveData& data) {
  Live& live = *record;
  // Data of any kind proves that the agent is there.
  if (!live.view.agent) {
    live.view.agent = true;
    publish();
  }
  if (const LiveDataVoice* voice = data.as<LiveDataVoice>()) {
    if (voice->forUser == parts_.me && !live.view.voiceSpoken) {
      live.view.voiceSpoken = true;
      publish();
    }
    // This user's translated voice is back.
    if (voice->forUser == parts_.me && live.view.translation &&
        live.view.translation->note == LiveNote::down) {
      applyTranslation(live, TranslationChange{.setNote = true, .note = std::nullopt});
    }
  } else if (const LiveDataNote* note = data.as<LiveDataNote>()) {
    onAgentNote(live, *note);
  } else if (const LiveDataLine* line = data.as<LiveDataLine>()) {
    live.captions.apply(*line, parts_.me, clock_.nowMs());
    // Publishes the changed lines and sets the caption timer anew, as the new line may move the
    // next due time.
    refreshCaptions(record);
  }
}

void CallStore::onAgentNote(Live& live, const LiveDataNote& message) {
  if (message.forUser && *message.forUser != parts_.me) return;
  const AgentNote* known = nullptr;
  for (const AgentNote& entry : kAgentNotes) {
    if (message.key == entry.key) known = &entry;
  }
  if (!known) return;
  const std::optional<LiveNote> current =
      live.view.translation ? live.view.translation->note : std::nullopt;
  // At its limit the service does not come back for this call.
  if (current == LiveNote::limit && known->note == LiveNote::down) return;
  const bool nolang = message.key == "call.translate.nolang";
  const bool aboutMe = message.speakerId == parts_.me;
  // This user's own language not being supported sets no note.
  if (!(nolang && aboutMe)) {
    applyTranslation(live, TranslationChange{.setNote = true, .note = known->note});
  }
  // A key already in the set gives no second message for this call, but the note above has been
  // applied all the same.
  if (!live.notesShown.insert(message.key.value).second) return;
  // For example, nolang about the other speaker sets the limit note and shows the nolangPeer text,
  // while nolang about this user leaves the note alone and shows the key's own text.
  note(nolang && !aboutMe ? textKey("call.translate.nolangPeer") : known->key);
}

void CallStore::refreshCaptions(const std::shared_ptr<Live>& live) {
  if (!live) return;
  if (live->captions.lines() != live->shownCaptions) {
    live->shownCaptions = live->captions.lines();
    live->view.captions = *live->shownCaptions;
    publish();
  }
  // sessionLive stores the flag it hands out, so this turns false once the session has been told.
  // Without a session the flag stays different, and a later refresh passes it on.
  if (live->captions.newest().same != live->sameFlag && live->session) {
    live->session->setLive(sessionLive(*live));
  }
  // Cancelled before the early return, so no old timer is left running when nothing is due any
  // more.
  live->captionTimer.cancel();
  const std::optional<std::int64_t> due = live->captions.due();
  if (!due) return;
  std::weak_ptr<Live> weak = live;
  // A due time already past gives a delay of 0: with due at 5000 and the clock at 5200, the
  // difference of -200 is raised to 0.
  live->captionTimer =
      clock_.singleShot(std::max<std::int64_t>(0, *due - clock_.nowMs()), [this, weak] {
        std::shared_ptr<Live> armed = weak.lock();
        if (!armed || !isCurrent(armed) || armed->ended) return;
        // The refresh after the tick arms the next timer, so the chain goes on until due() has
        // nothing left.
        armed->captions.tick(clock_.nowMs());
        refreshCaptions(armed);
      });
}

}  // namespace mirelvoss
