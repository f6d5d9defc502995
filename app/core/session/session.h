#pragma once
// Who is signed in, and may they use the application yet? The controller turns the stored
// cookie and the service's account (GET /api/me) into Ready, Gate or SignedOut, which the
// router gates on and every signed-in service follows. It checks again when asked, when a
// call is refused for want of a session or consent, and when the application comes back to
// the front; all who ask while a check runs share it; an answer for a session that has since
// changed is dropped; and while the service cannot be reached the cached account stands in.
//
//   auto session = container.read(sessionProvider);           // shared_ptr<SessionController>
//   const SessionState* s = session->value().value();         // null while nothing is known
//   container.listen(sessionProvider.select([](const auto& c) { return isReady(c->value()); }),
//                    ...);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/net/activity.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "app/gen/api.h"
#include "base/async_value.h"
#include "base/notifier.h"
#include "base/provider.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

// The first screen an account must see, in this order of precedence.
enum class HomeScreen { restricted, consent, setup, app };

QString nameOf(HomeScreen screen);
HomeScreen homeScreen(const MeDto& me);

class SessionState {
 public:
  enum class Kind { Ready, Gate, SignedOut };

  static SessionState signedOut() { return SessionState(Kind::SignedOut, nullptr); }
  // Ready when homeScreen(me) is the app, otherwise Gate.
  static SessionState of(MeDto me);

  Kind kind() const { return kind_; }
  bool isReady() const { return kind_ == Kind::Ready; }
  bool isGate() const { return kind_ == Kind::Gate; }
  bool isSignedOut() const { return kind_ == Kind::SignedOut; }
  // The account of Ready and Gate; null when signed out.
  const MeDto* me() const { return me_.get(); }
  // The gate screen of a Gate (homeScreen of its account); app otherwise.
  HomeScreen screen() const;
  // "Ready", "Gate(<screen>)" or "SignedOut".
  QString toString() const;

  // The same kind holding the same account object: every account published is a new one.
  friend bool operator==(const SessionState& a, const SessionState& b) {
    return a.kind_ == b.kind_ && a.me_ == b.me_;
  }

 private:
  SessionState(Kind kind, std::shared_ptr<const MeDto> me) : kind_(kind), me_(std::move(me)) {}

  Kind kind_;
  std::shared_ptr<const MeDto> me_;
};

inline SessionState sessionStateOf(MeDto me) {
  return SessionState::of(std::move(me));
}

using SessionValue = AsyncValue<SessionState>;

// Whether the last known state (also while reloading or after a failed reload) is Ready.
bool isReady(const SessionValue& value);

// Whether a session failure is the secret store's key out of reach (a keyring left locked):
// the stored session is kept, and a check after the keyring is unlocked uses it.
bool isKeyringLocked(const std::exception_ptr& failure);

class SessionController : public Notifier<SessionValue>,
                          public std::enable_shared_from_this<SessionController> {
 public:
  // Account changes sent but not confirmed, laid over every account published while their
  // generation is the store's.
  struct PendingEdits {
    std::function<MeDto(const MeDto&)> overlay;
    std::int64_t generation = 0;
  };

  // activity may be null (no foreground checks). Starts as initial (loading, or the state a
  // previous controller knew).
  static std::shared_ptr<SessionController> create(std::shared_ptr<Api> api,
                                                   std::shared_ptr<SessionStore> store,
                                                   std::shared_ptr<Activity> activity,
                                                   SessionValue initial = {});

  // Follows refusals and the foreground, and runs the first check.
  void start();
  // Stops publishing and following; the controller is then no longer mounted.
  void dispose();
  bool mounted() const { return mounted_; }

  // Checks the session again (joining a running check) and publishes the result. Never throws.
  QCoro::Task<void> refresh();
  // Publishes an account the service returned for a change (with the pending edits laid over)
  // and caches it. A malformed account throws json::FormatError before anything changes.
  QCoro::Task<void> adopt(Json json, std::int64_t generation);
  // Publishes an account at once, for an optimistic change.
  void show(MeDto me, std::int64_t generation);
  // Clears the session (telling the service in the background) and publishes SignedOut at once.
  QCoro::Task<void> signOut();

  // The account of the current Ready or Gate state.
  const MeDto* me() const;
  const std::optional<MeDto>& lastMe() const { return lastMe_; }
  std::optional<PendingEdits> pendingEdits;

  QString toString() const;

 private:
  struct Fresh {
    SessionState state;
  };
  struct Stale {};
  struct Failed {
    ApiException error;
  };
  using Outcome = std::variant<Fresh, Stale, Failed>;

  SessionController(std::shared_ptr<Api> api, std::shared_ptr<SessionStore> store,
                    std::shared_ptr<Activity> activity, SessionValue initial);

  SharedFuture<Outcome> shared();
  QCoro::Task<Outcome> loop();
  QCoro::Task<Outcome> check();
  QCoro::Task<std::optional<SessionState>> cached();
  // The cached state after a failed check, unless the failure makes it out of reach too.
  QCoro::Task<std::optional<SessionState>> cachedUnless(const ApiException& failure);
  QCoro::Task<void> build();
  SessionState withEdits(SessionState state) const;
  void publish(SessionState state);
  void publishFailure(const ApiException& error);
  void refreshInBackground();

  std::shared_ptr<Api> api_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<Activity> activity_;
  std::vector<Subscription> subscriptions_;
  SharedFuture<Outcome> inFlight_;
  bool asked_ = false;
  bool again_ = false;
  bool mounted_ = true;
  std::optional<MeDto> lastMe_;
};

extern const Provider<std::shared_ptr<SessionController>> sessionProvider;

}  // namespace mirelvoss
