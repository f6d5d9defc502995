// The store's asynchronous steps: asking the microphone before dialling, adopting the
// account's preferences, and opening a call's media once its token has come. After every
// wait each step checks that its call is still the current one and has not ended, and drops
// its result otherwise.
#include "app/core/call/call_live.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

QString errorType() {
  return QString::fromStdString(errorTypeName(std::current_exception()));
}

void logStepError(const QString& message) {
  appLog(logarea::kCall, QStringLiteral("a call step failed: %1").arg(message));
}

}  // namespace

void CallStore::startDial(const std::shared_ptr<Live>& live) {
  // The store travels as a QPointer, which turns null when the store is destroyed, and the call as
  // a shared pointer, so the coroutine can test both after its wait.
  detached(dial(this, live, parts_.microphone ? parts_.microphone() : nullptr), logStepError);
}

void CallStore::startAdoptingPrefs(const std::shared_ptr<Live>& live) {
  if (!parts_.prefsLoader) return;
  detached(adoptPrefs(this, live, parts_.prefsLoader()), logStepError);
}

void CallStore::startMedia(const std::shared_ptr<Live>& live) {
  detached(openMedia(this, live), logStepError);
}

// An empty answer means that nobody could be asked, because there is no microphone or the request
// threw; it is not a refusal.
QCoro::Task<std::optional<MicAccess>> CallStore::askMicrophone(Microphone* microphone) {
  if (!microphone) co_return std::nullopt;
  QString failure;
  try {
    std::optional<MicAccess> answer = co_await microphone->request();
    co_return answer;
  } catch (...) {
    failure = errorType();
  }
  appLog(logarea::kCall, QStringLiteral("the microphone could not be asked for (%1)").arg(failure));
  co_return std::nullopt;
}

void CallStore::refuseMicrophone(std::optional<MicAccess> answer) {
  if (answer == MicAccess::denied) {
    raise(CallDialog::micDenied);
  } else if (answer == MicAccess::systemOff) {
    raise(CallDialog::micSystemOff);
  } else {
    note(textKey("call.line.failed"));
  }
}

QCoro::Task<void> CallStore::dial(QPointer<CallStore> self, std::shared_ptr<Live> live,
                                  Microphone* microphone) {
  const std::optional<MicAccess> answer = co_await askMicrophone(microphone);
  if (!self || !self->isCurrent(live) || live->ended) co_return;
  if (answer != MicAccess::granted) {
    // Cleared first; the dialog and the note belong to the store, not to the call, and so outlast
    // it.
    self->clear(live);
    self->refuseMicrophone(answer);
    co_return;
  }
  const std::string chatId = *live->view.chatId;
  if (!self->send(ClientEvent{ClientCallStart{chatId, live->view.video}})) {
    self->clear(live);
    self->note(textKey("call.offline"));
    co_return;
  }
  self->hangups_.erase(chatId);
  // From here a hang-up without a call id is kept for later instead of going unsent; hangUpLive()
  // reads this.
  live->dialed = true;
  self->arm(live, kDialMs, [store = self.data()](const std::shared_ptr<Live>& l) {
    if (l->serverState != "active") store->hangUpLive(l, "missed");
  });
}

QCoro::Task<void> CallStore::adoptPrefs(QPointer<CallStore> self, std::shared_ptr<Live> live,
                                        CallPrefsLoader loader) {
  std::optional<CallPrefs> prefs;
  try {
    prefs = co_await loader();
  } catch (...) {
    // The loader logs its own failures; any other error only means no preferences.
  }
  if (!prefs || !self || !self->isCurrent(live) || live->ended || !live->view.translation) {
    co_return;
  }
  TranslationChange change;
  // A choice made while the preferences loaded wins: with modeChosen set, change.mode stays empty
  // and only an unchosen self view is taken over.
  if (!live->modeChosen) change.mode = prefs->mode.value;
  if (!live->selfViewChosen) change.selfView = prefs->selfView.value;
  self->applyTranslation(*live, change);
}

QCoro::Task<void> CallStore::openMedia(QPointer<CallStore> self, std::shared_ptr<Live> live) {
  // Returns without marking anything while the token or the call is still absent, so a later call
  // can try again. self needs no test here because QCoro starts the coroutine at once, before any
  // wait.
  if (live->mediaOpened || !live->token || !live->call || self->parts_.me.empty()) co_return;
  // Set before the first wait, so a second call meanwhile returns.
  live->mediaOpened = true;
  // A call placed here asked before dialling.
  if (!live->view.outgoing && live->view.micOn) {
    Microphone* microphone = self->parts_.microphone ? self->parts_.microphone() : nullptr;
    const std::optional<MicAccess> answer = co_await askMicrophone(microphone);
    if (!self || !self->isCurrent(live) || live->ended) co_return;
    if (answer != MicAccess::granted) {
      self->refuseMicrophone(answer);
      // Ends the whole call, telling the server too, not just its media.
      self->mediaLost(live);
      co_return;
    }
  }
  // Set before the host is asked, so that an end during the wait, or after a failed preparation,
  // still makes stop() call callEnded().
  live->hostTold = true;
  if (std::shared_ptr<CallHost> host = self->parts_.host) {
    QString failure;
    try {
      co_await host->beforeAudio(*live->call, live->view.outgoing);
    } catch (...) {
      failure = errorType();
    }
    if (!failure.isEmpty()) {
      appLog(logarea::kCall,
             QStringLiteral("the platform could not prepare the call (%1)").arg(failure));
    }
  }
  if (!self || !self->isCurrent(live) || live->ended) co_return;
  self->joinRoom(live);
}

void CallStore::joinRoom(const std::shared_ptr<Live>& live) {
  CallRoomFactory makeRoom = parts_.roomFactory ? parts_.roomFactory() : nullptr;
  // Without a room the call goes on with no media: live->session stays empty and nothing is ended.
  if (!makeRoom) return;
  std::shared_ptr<CallRoom> room = makeRoom();
  if (!room) return;
  std::shared_ptr<CallConnectivity> connectivity =
      parts_.connectivity ? parts_.connectivity() : nullptr;
  auto session =
      std::make_shared<CallSession>(*live->view.callId, handlersFor(live), sessionLive(*live),
                                    parts_.me, std::move(connectivity), std::move(room));
  // Stored before connect() starts, so an end of the call during the join finds the session and
  // makes it leave.
  live->session = session;
  // Applied before the join, so that the hold already counts when the microphone is published.
  if (live->held) session->setHeld(true);
  appLog(logarea::kCall, QStringLiteral("joining the room"));
  detached(session->connect(live->token->url, live->token->token, live->view.cameraOn,
                            live->view.facing, live->view.micOn),
           logStepError);
}

void CallStore::onMediaLink(const std::shared_ptr<Live>& live, SessionLink link) {
  if (!isCurrent(live) || live->ended) return;
  live->link = link;
  // Fresh word from the room settles the doubt that a stall left.
  live->unsureUntilMs.reset();
  // Stays true when the link later drops; mediaLost() then ends the call as completed, not failed.
  if (link == SessionLink::connected) live->connectedOnce = true;
  publish();
}

}  // namespace mirelvoss
