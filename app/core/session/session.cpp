/*
 * Keeps the published session state in step with the service by reading the cookie, asking /api/me
 * and saving the account for starts without a connection. start() subscribes to refused calls and
 * to the application coming forward, then runs build() for the first state; those events run
 * refresh(). Both go through shared(), which lets callers join one loop() of check() rounds. The
 * store's generation marks the session a result belongs to, and results from an earlier one are
 * dropped. After dispose() nothing more is published.
 */
#include "app/core/session/session.h"

#include <exception>

#include "app/core/log/log.h"
#include "app/gen/cache_safe.h"
#include "app/gen/json_text.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void logError(const QString& message) {
  appLog(logarea::kSession, message);
}

// The error text of a check that failed because the secret store's key is out of reach.
constexpr char kKeyringLocked[] = "keyring_locked";

}  // namespace

QString nameOf(HomeScreen screen) {
  switch (screen) {
    case HomeScreen::restricted:
      return QStringLiteral("restricted");
    case HomeScreen::consent:
      return QStringLiteral("consent");
    case HomeScreen::setup:
      return QStringLiteral("setup");
    case HomeScreen::app:
      return QStringLiteral("app");
  }
  return {};
}

// The order decides: an onboarded account that still has a required consent gets the consent
// screen, and restricted access comes before both.
HomeScreen homeScreen(const MeDto& me) {
  if (!me.access.is<AccessOk>()) return HomeScreen::restricted;
  if (!me.consent.required.empty()) return HomeScreen::consent;
  if (me.onboarded) return HomeScreen::app;
  return HomeScreen::setup;
}

SessionState SessionState::of(MeDto me) {
  // Worked out before the account is moved from on the next line.
  const Kind kind = homeScreen(me) == HomeScreen::app ? Kind::Ready : Kind::Gate;
  return SessionState(kind, std::make_shared<const MeDto>(std::move(me)));
}

// A signed-out state also answers app here, so look at the kind first.
HomeScreen SessionState::screen() const {
  return kind_ == Kind::Gate ? homeScreen(*me_) : HomeScreen::app;
}

QString SessionState::toString() const {
  switch (kind_) {
    case Kind::Ready:
      return QStringLiteral("Ready");
    case Kind::Gate:
      return QStringLiteral("Gate(") + nameOf(screen()) + ')';
    case Kind::SignedOut:
      return QStringLiteral("SignedOut");
  }
  return {};
}

bool isReady(const SessionValue& value) {
  const SessionState* state = value.value();
  return state && state->isReady();
}

// An exception_ptr can be looked into only by rethrowing it. A null one, or another type of
// exception, gives false.
bool isKeyringLocked(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.error() == QLatin1String(kKeyringLocked);
  } catch (...) {
  }
  return false;
}

// ---- the controller ----

std::shared_ptr<SessionController> SessionController::create(std::shared_ptr<Api> api,
                                                             std::shared_ptr<SessionStore> store,
                                                             std::shared_ptr<Activity> activity,
                                                             SessionValue initial) {
  return std::shared_ptr<SessionController>(new SessionController(
      std::move(api), std::move(store), std::move(activity), std::move(initial)));
}

SessionController::SessionController(std::shared_ptr<Api> api, std::shared_ptr<SessionStore> store,
                                     std::shared_ptr<Activity> activity, SessionValue initial)
    : Notifier<SessionValue>(std::move(initial)),
      api_(std::move(api)),
      store_(std::move(store)),
      activity_(std::move(activity)) {}

QString SessionController::toString() const {
  const SessionState* state = value().value();
  return QStringLiteral("SessionController(") +
         (state ? state->toString() : QStringLiteral("unknown")) + ')';
}

void SessionController::start() {
  subscriptions_.push_back(Subscription::connect(
      api_.get(), &Api::refused, this, [this](const ApiException&) { refreshInBackground(); }));
  if (activity_) {
    subscriptions_.push_back(Subscription::connect(activity_.get(), &Activity::foreground, this,
                                                   [this] { refreshInBackground(); }));
  }
  detached(build(), logError);
}

// A running loop() is not cancelled: it ends after its current check, and publish() then drops the
// result.
void SessionController::dispose() {
  mounted_ = false;
  subscriptions_.clear();
}

void SessionController::refreshInBackground() {
  detached(refresh(), logError);
}

const MeDto* SessionController::me() const {
  const SessionState* state = value().value();
  return state ? state->me() : nullptr;
}

void SessionController::publish(SessionState state) {
  if (mounted_) set(SessionValue::data(std::move(state)));
}

// The last known state, if there is one, travels along with the failure.
void SessionController::publishFailure(const ApiException& error) {
  if (mounted_) set(SessionValue::failure(std::make_exception_ptr(error), value().valueOrNone()));
}

// Edits made under another generation belong to a different session and are left off. The state is
// built anew because the overlay may change which screen applies.
SessionState SessionController::withEdits(SessionState state) const {
  if (pendingEdits && pendingEdits->generation == store_->storeGeneration() && state.me()) {
    return SessionState::of(pendingEdits->overlay(*state.me()));
  }
  return state;
}

// Once the request is out, its answer may predate the reason for this call, so again_ asks for
// another round. Three calls during one request still cost a single extra round.
SharedFuture<SessionController::Outcome> SessionController::shared() {
  if (!inFlight_.isValid()) {
    SharedFuture<Outcome> running = share(loop());
    // A loop that ended at once has nothing left running to join.
    if (!running.isFinished()) inFlight_ = running;
    return running;
  }
  // A check still reading the cookie asks the service afterwards: joining it is enough.
  if (asked_) again_ = true;
  return inFlight_;
}

QCoro::Task<SessionController::Outcome> SessionController::loop() {
  auto self = shared_from_this();
  // Runs on every way out, exceptions included; otherwise inFlight_ would go on handing out an old
  // outcome. Being declared after self, it is destroyed first, while the controller is still
  // alive.
  struct Reset {
    SessionController* controller;
    ~Reset() {
      controller->inFlight_ = {};
      controller->asked_ = false;
      controller->again_ = false;
    }
  } reset{this};
  while (true) {
    asked_ = false;
    again_ = false;
    Outcome outcome = co_await check();
    // The one way a Stale outcome leaves the loop: with the controller disposed there is no point
    // in another round.
    if (!mounted_) co_return outcome;
    if (!std::holds_alternative<Stale>(outcome) && !again_) co_return outcome;
  }
}

QCoro::Task<SessionController::Outcome> SessionController::check() {
  auto self = shared_from_this();
  std::exception_ptr unexpected;
  std::optional<QString> cookie;
  try {
    cookie = co_await store_->cookie();
  } catch (...) {
    unexpected = std::current_exception();
  }
  // Read with no wait after the cookie, so that a session change during the request shows up as a
  // different number.
  const std::int64_t generation = store_->storeGeneration();
  std::optional<ApiException> refused;
  Json raw;
  std::optional<MeDto> me;
  if (!unexpected) {
    if (!cookie) co_return Fresh{SessionState::signedOut()};
    asked_ = true;
    try {
      // Refusals of this call are not published: they would only start another check.
      me = co_await api_->get<MeDto>(
          QStringLiteral("/api/me"),
          [&raw](const Json& value) {
            // Kept beside the parsed account because the store is given the JSON, passed through
            // meSafe(), and not the MeDto.
            raw = value;
            return MeDto::fromJson(value);
          },
          false);
    } catch (const ApiException& e) {
      refused = e;
    } catch (...) {
      unexpected = std::current_exception();
    }
  }
  if (unexpected) {
    appLog(logarea::kSession, QStringLiteral("the session check failed (") +
                                  QString::fromStdString(errorTypeName(unexpected)) + ')');
    // Status 0 marks a failure that was no HTTP answer. The text tells a locked key store apart,
    // and cachedUnless() and isKeyringLocked() look for it.
    co_return Failed{ApiException(
        QString::fromLatin1(isKeyUnavailable(unexpected) ? kKeyringLocked : "unexpected"), 0)};
  }
  // Comes before the refusal is looked at: a 401 for an old cookie must not clear the session that
  // has replaced it.
  if (store_->storeGeneration() != generation) co_return Stale{};
  if (refused) {
    // Only a 401 ends the session. A 503, for example, is a Failed outcome and leaves the cookie
    // in place.
    if (refused->status() != 401) co_return Failed{*refused};
    appLog(logarea::kSession, QStringLiteral("the server ended the session"));
    co_await store_->clear();
    co_return Fresh{SessionState::signedOut()};
  }
  co_await store_->saveMe(QString::fromStdString(meSafe(std::move(raw)).dump()), generation);
  // The session may have changed again while the account was being saved.
  if (store_->storeGeneration() != generation) co_return Stale{};
  lastMe_ = *me;
  co_return Fresh{SessionState::of(std::move(*me))};
}

// Restores the saved account without the network. It needs a cookie as well as the text; a failed
// cookie read or text that does not parse counts as nothing saved.
QCoro::Task<std::optional<SessionState>> SessionController::cached() {
  auto self = shared_from_this();
  std::optional<QString> cookie;
  try {
    cookie = co_await store_->cookie();
  } catch (...) {
    co_return std::nullopt;
  }
  if (!cookie) co_return std::nullopt;
  std::optional<QString> text = co_await store_->me();
  if (!text) co_return std::nullopt;
  try {
    const std::string json = text->toStdString();
    co_return SessionState::of(MeDto::fromJson(decodeJson(json)));
  } catch (const json::FormatError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<SessionState>> SessionController::cachedUnless(
    const ApiException& failure) {
  // The cached account is in the same locked store: asking for it would only make the
  // desktop ask for the keyring's password a second time.
  if (failure.error() == QLatin1String(kKeyringLocked)) co_return std::nullopt;
  co_return co_await cached();
}

QCoro::Task<void> SessionController::build() {
  auto self = shared_from_this();
  Outcome outcome = co_await shared();
  if (auto* fresh = std::get_if<Fresh>(&outcome)) {
    publish(fresh->state);
  } else if (auto* failed = std::get_if<Failed>(&outcome)) {
    // With the service out of reach, a saved account still gives Ready or Gate; only without one
    // is the failure published.
    std::optional<SessionState> fallback = co_await cachedUnless(failed->error);
    if (fallback) {
      publish(*fallback);
    } else {
      if (failed->error.error() != QLatin1String(kKeyringLocked)) {
        appLog(logarea::kSession, QStringLiteral("no account known yet and /api/me failed (") +
                                      failed->error.error() + ')');
      }
      publishFailure(failed->error);
    }
  } else {
    // Stale arrives here only after dispose(), where publish() does nothing.
    publish(SessionState::signedOut());
  }
}

QCoro::Task<void> SessionController::refresh() {
  auto self = shared_from_this();
  std::optional<Outcome> result;
  try {
    result = co_await shared();
  } catch (...) {
    appLog(logarea::kSession, QStringLiteral("the session check failed (") +
                                  QString::fromStdString(errorTypeName(std::current_exception())) +
                                  ')');
    co_return;
  }
  const Outcome& outcome = *result;
  if (!mounted_) co_return;
  if (auto* fresh = std::get_if<Fresh>(&outcome)) {
    publish(withEdits(fresh->state));
  } else if (auto* failed = std::get_if<Failed>(&outcome)) {
    // A state already known stays, and nothing is shown.
    if (value().hasValue()) co_return;
    std::optional<SessionState> fallback = co_await cachedUnless(failed->error);
    // Asked again because another run may have published a state while the cache was being read;
    // the cached one must not replace it.
    if (!mounted_ || value().hasValue()) co_return;
    if (fallback) {
      publish(*fallback);
    } else {
      publishFailure(failed->error);
    }
  }
}

// Takes an account the caller already has as JSON. It is ignored when the generation has moved on
// or no account is showing, so a late answer cannot undo a sign-out. Publishing comes before the
// save, so the screen does not wait for the store.
QCoro::Task<void> SessionController::adopt(Json json, std::int64_t generation) {
  auto self = shared_from_this();
  MeDto me = MeDto::fromJson(json);
  if (!mounted_ || generation != store_->storeGeneration() || !this->me()) co_return;
  lastMe_ = me;
  publish(withEdits(SessionState::of(std::move(me))));
  co_await store_->saveMe(QString::fromStdString(meSafe(std::move(json)).dump()), generation);
}

// Changes only what is shown: unlike adopt(), it leaves lastMe_ and the store alone and lays no
// pending edits over the account.
void SessionController::show(MeDto me, std::int64_t generation) {
  if (!mounted_ || generation != store_->storeGeneration() || !this->me()) return;
  publish(SessionState::of(std::move(me)));
}

QCoro::Task<void> SessionController::signOut() {
  auto self = shared_from_this();
  // Its first step moves the store's generation before anything is awaited, so a check
  // that is running comes back stale.
  SharedFuture<> leaving = share(api_->signOut());
  lastMe_.reset();
  pendingEdits.reset();
  // Published before the wait below, so the interface leaves the account at once.
  publish(SessionState::signedOut());
  co_await leaving;
}

const Provider<std::shared_ptr<SessionController>> sessionProvider(
    "session",
    [](ProviderRef<std::shared_ptr<SessionController>> ref) {
      auto api = ref.watch(apiProvider);
      auto activity = ref.watch(activityProvider);
      auto store = ref.watch(sessionStoreProvider);
      SessionValue initial;
      // When the provider is rebuilt, the new controller starts as loading with the old one's
      // state, if it had any.
      if (const auto* previous = ref.previous(); previous && *previous) {
        initial = SessionValue::loading((*previous)->value().valueOrNone());
      }
      auto controller = SessionController::create(api, store, activity, std::move(initial));
      controller->start();
      // The callback's copy of the pointer also keeps the controller alive until it is disposed.
      ref.onDispose([controller] { controller->dispose(); });
      return controller;
    },
    {.keepPrevious = true});

}  // namespace mirelvoss
