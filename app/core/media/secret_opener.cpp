/*
 * Asks the service over the chat socket to open a secret medium and matches its later answer to
 * the request by message id. Each request waits in waiting_ with a timer in timers_, and the
 * server's event, the timer, a lost connection or dispose() settles it through answer(), whichever
 * comes first. Closes that could not be sent are kept in pendingCloses_ and sent once the socket
 * is open again.
 */
#include "app/core/media/secret_opener.h"

#include "app/core/media/media_addresses.h"

namespace mirelvoss {

// The text leaves out the address and the caption.
QString OpenedSecret::toString() const {
  return QStringLiteral("OpenedSecret(until ") + until.toString(Qt::ISODateWithMs) +
         (loop ? QStringLiteral(", loop") : QString()) + ')';
}

QString SecretRefused::toString() const {
  return QStringLiteral("SecretRefused(") + QLatin1String(nameOf(refusal)) + ')';
}

const char* nameOf(SecretRefusal refusal) {
  switch (refusal) {
    case SecretRefusal::gone:
      return "gone";
    case SecretRefusal::ageCheck:
      return "ageCheck";
    case SecretRefusal::offline:
      // Offline leaves the switch for the return below, so the function gives a string for any
      // value, while the missing default lets the compiler warn about a new enumerator that is not
      // handled.
      break;
  }
  return "offline";
}

const char* refusalKey(SecretRefusal refusal) {
  switch (refusal) {
    case SecretRefusal::gone:
      return "native.secret.failed";
    case SecretRefusal::ageCheck:
      return "native.secret.ageCheck";
    case SecretRefusal::offline:
      break;
  }
  // Offline uses the general key; the other two refusals have keys of their own.
  return "error.offline";
}

std::shared_ptr<SecretOpener> SecretOpener::create(std::shared_ptr<ChatSocket> socket,
                                                   Clock& clock) {
  std::shared_ptr<SecretOpener> opener(new SecretOpener(std::move(socket), clock));
  // The callbacks hold a plain pointer, as a shared one would keep the opener alive through its
  // own subscriptions. This relies on dispose(), which the destructor also calls, to drop them.
  SecretOpener* self = opener.get();
  self->subscriptions_.push_back(self->socket_->listenEvents(
      self, [self](const ServerEvent& event) { self->onEvent(event); }));
  self->subscriptions_.push_back(self->socket_->listenStates(
      self, [self](const SocketState& state) { self->onState(state); }));
  return opener;
}

SecretOpener::SecretOpener(std::shared_ptr<ChatSocket> socket, Clock& clock)
    : socket_(std::move(socket)), clock_(clock) {}

SecretOpener::~SecretOpener() {
  dispose();
}

QString SecretOpener::toString() const {
  return QStringLiteral("SecretOpener(") + QString::number(waiting_.size()) +
         QStringLiteral(" waiting)");
}

SharedFuture<SecretOpenResult> SecretOpener::open(const std::string& messageId) {
  // A second open for a message still waiting joins the first: one request is sent and both
  // callers get the same result.
  if (auto found = waiting_.find(messageId); found != waiting_.end()) {
    return found->second.future();
  }
  // Sending comes before anything is stored, so a refused send leaves no entry or timer behind and
  // the caller gets a future that is already complete.
  if (disposed_ || !socket_->send(ClientEvent{ClientMediaOpen{.messageId = messageId}})) {
    Completer<SecretOpenResult> refused;
    refused.complete(SecretRefused{SecretRefusal::offline});
    return refused.future();
  }
  Completer<SecretOpenResult>& done = waiting_[messageId];
  timers_[messageId] = clock_.singleShot(kAnswerWithinMs, [this, messageId] {
    answer(messageId, SecretRefused{SecretRefusal::offline});
  });
  return done.future();
}

void SecretOpener::answer(const std::string& messageId, const SecretOpenResult& result) {
  timers_.erase(messageId);
  auto found = waiting_.find(messageId);
  // The request was settled before, or never made here: a late or repeated answer changes nothing.
  if (found == waiting_.end()) return;
  // The entry is taken out before completing, so that a waiter who reacts by calling open() again
  // starts a new request instead of joining the settled one.
  Completer<SecretOpenResult> done = std::move(found->second);
  waiting_.erase(found);
  done.complete(result);
}

void SecretOpener::answerAll(const SecretOpenResult& result) {
  // The ids are copied first because answer() erases from waiting_, which would break a loop
  // running over it.
  std::vector<std::string> ids;
  for (const auto& [id, done] : waiting_) ids.push_back(id);
  for (const std::string& id : ids) answer(id, result);
}

void SecretOpener::onEvent(const ServerEvent& event) {
  if (disposed_) return;
  if (const auto* opened = event.as<ServerMediaOpened>()) {
    const std::optional<QDateTime> until = serviceTime(opened->until);
    // Without a readable end time the opening counts as gone. The close is sent only if someone
    // here was waiting for it, and this is checked before answer() removes the entry.
    if (!until) {
      // The service opened it, but no end can be kept: tell it the viewing is over.
      if (waiting_.contains(opened->messageId)) close(opened->messageId);
      answer(opened->messageId, SecretRefused{SecretRefusal::gone});
      return;
    }
    answer(opened->messageId, OpenedSecret{opened->url, opened->caption, *until, opened->loop});
  } else if (const auto* gone = event.as<ServerMediaGone>()) {
    // A missing reason, or any other than "age_check", counts as gone.
    const bool ageCheck = gone->reason && gone->reason->value == "age_check";
    answer(gone->messageId,
           SecretRefused{ageCheck ? SecretRefusal::ageCheck : SecretRefusal::gone});
  }
}

void SecretOpener::onState(const SocketState& state) {
  if (disposed_) return;
  if (isOpen(state)) {
    // A copy is walked because sent ids are erased from the set on the way. An id whose send fails
    // stays for the next time the socket opens.
    const std::set<std::string> closes = pendingCloses_;
    for (const std::string& id : closes) {
      if (socket_->send(ClientEvent{ClientMediaClose{.messageId = id}})) pendingCloses_.erase(id);
    }
    return;
  }
  // Any state that is not open refuses all waiting requests at once, without waiting for their
  // timers. They are not sent again on reconnecting, so the caller has to ask anew.
  answerAll(SecretRefused{SecretRefusal::offline});
}

void SecretOpener::close(const std::string& messageId) {
  if (disposed_) return;
  if (!socket_->send(ClientEvent{ClientMediaClose{.messageId = messageId}})) {
    // Being a set, it keeps one entry for a message closed twice while offline.
    pendingCloses_.insert(messageId);
  }
}

void SecretOpener::dispose() {
  if (disposed_) return;
  // Set before the waiters are answered, so that an open() called in reaction is refused at once
  // instead of adding a new entry.
  disposed_ = true;
  subscriptions_.clear();
  answerAll(SecretRefused{SecretRefusal::offline});
  pendingCloses_.clear();
}

const Provider<std::shared_ptr<SecretOpener>> secretOpenerProvider(
    "secretOpener", [](Ref ref) -> std::shared_ptr<SecretOpener> {
      std::shared_ptr<ChatSocket> socket = ref.watch(chatSocketProvider);
      // Without a socket there is no opener, so readers of this provider must expect null.
      if (!socket) return nullptr;
      auto opener = SecretOpener::create(std::move(socket), *ref.watch(mediaClockProvider));
      // Disposing explicitly settles the waiting requests even if someone else still holds the
      // opener.
      ref.onDispose([opener] { opener->dispose(); });
      return opener;
    });

}  // namespace mirelvoss

#include "moc_secret_opener.cpp"
