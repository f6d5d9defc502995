#pragma once
// The signed-in user's session: the cookie "pc_session", its expiry and the last known
// account, kept in the secret store so that they survive a restart. Every change of session
// raises storeGeneration; work started under one session reads it first and publishes
// nothing when it has moved.
//
//   std::int64_t g = store->storeGeneration();
//   ... co_await something ...
//   if (store->storeGeneration() != g) co_return;   // the session changed meanwhile
//
// The first cookie() loads the store; from then on the values in memory are authoritative
// and the secret store is only written. A key of the secret store that cannot be had
// (a locked keyring) is not a missing session: cookie() then fails and a later call reads
// again, and nothing is deleted. A clear() that cannot remove the cookie (that state, or a
// store that cannot be rewritten) deletes the whole secret store, which needs neither: a
// sign-out is never undone by a restart.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include "app/platform/secrets/secret_store.h"
#include "base/clock.h"
#include "base/provider.h"

namespace mirelvoss {

// The cookie that the service set could not be stored.
class SessionStorageException : public std::runtime_error {
 public:
  SessionStorageException() : std::runtime_error("SessionStorageException") {}
};

class SessionStore : public std::enable_shared_from_this<SessionStore> {
 public:
  static constexpr char kCookieKey[] = "pc_session";
  static constexpr char kExpiresKey[] = "pc_session_expires";
  static constexpr char kMeKey[] = "me";

  // Expiry is judged against clock.
  static std::shared_ptr<SessionStore> create(std::shared_ptr<SecretStore> secrets,
                                              Clock& clock = SystemClock::instance());

  // The current cookie, or none; an expired cookie is dropped (and the session cleared).
  // Fails with SecretKeyUnavailable while the secret store's key cannot be had.
  QCoro::Task<std::optional<QString>> cookie();
  // Stores a cookie the service set; SessionStorageException when it cannot be stored.
  QCoro::Task<void> saveCookie(QString value, std::optional<QDateTime> expires);
  // Forgets the session, in memory and in the secret store. Never fails.
  QCoro::Task<void> clear();
  // The cookie that was current, after clearing.
  QCoro::Task<std::optional<QString>> clearAndTake();
  // The cached account JSON text, or none when absent or unreadable.
  QCoro::Task<std::optional<QString>> me();
  // Caches the account JSON text, only for the session the caller started under.
  QCoro::Task<void> saveMe(QString json, std::int64_t generation);

  std::int64_t storeGeneration() const { return generation_; }
  QString toString() const { return QStringLiteral("SessionStore"); }

 private:
  SessionStore(std::shared_ptr<SecretStore> secrets, Clock& clock)
      : secrets_(std::move(secrets)), clock_(clock) {}

  QCoro::Task<bool> load();

  std::shared_ptr<SecretStore> secrets_;
  Clock& clock_;
  std::optional<QString> cookie_;
  std::optional<std::int64_t> expiresMs_;
  bool loaded_ = false;
  std::int64_t generation_ = 0;
};

// The platform's one secret store.
extern const Provider<std::shared_ptr<SecretStore>> secretStoreProvider;
// The session store over it.
extern const Provider<std::shared_ptr<SessionStore>> sessionStoreProvider;

}  // namespace mirelvoss
