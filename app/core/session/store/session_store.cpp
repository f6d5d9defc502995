/*
 * Keeps the cookie and its expiry in memory in front of the secret store; the account JSON goes
 * straight through to the store. cookie() runs load() until loaded_ is set, and saveCookie() and
 * clearAndTake() go through cookie(), so they too start from what is stored. A change of session
 * is made in memory, with generation_ raised, before the secret store is written, so a coroutine
 * that resumes late finds the counter moved. While the cookie is read or saved, a locked key
 * leaves the session as it was, and other failures end it.
 */
#include "app/core/session/store/session_store.h"

#include <exception>

#include "app/core/log/log.h"
#include "app/core/text/whole_number.h"
#include "app/platform/app_platform.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

QString key(const char* name) {
  return QString::fromLatin1(name);
}

QString typeOf(const std::exception_ptr& error) {
  return QString::fromStdString(errorTypeName(error));
}

}  // namespace

const Provider<std::shared_ptr<SecretStore>> secretStoreProvider(
    "secretStore",
    [](Ref) -> std::shared_ptr<SecretStore> { return AppPlatform::current().newSecretStore(); });

const Provider<std::shared_ptr<SessionStore>> sessionStoreProvider("sessionStore", [](Ref ref) {
  return SessionStore::create(ref.watch(secretStoreProvider));
});

std::shared_ptr<SessionStore> SessionStore::create(std::shared_ptr<SecretStore> secrets,
                                                   Clock& clock) {
  return std::shared_ptr<SessionStore>(new SessionStore(std::move(secrets), clock));
}

// Reads the stored session into memory. False when it was unreadable and is now cleared.
QCoro::Task<bool> SessionStore::load() {
  std::optional<QString> value;
  std::optional<QString> expiresText;
  std::exception_ptr failure;
  try {
    // The expiry is read only beside a cookie. With no cookie stored both stay empty, which is a
    // complete load: loaded_ is set and cookie() gives none.
    value = co_await secrets_->read(key(kCookieKey));
    if (value) expiresText = co_await secrets_->read(key(kExpiresKey));
  } catch (...) {
    failure = std::current_exception();
  }
  // A save or clear finished while reading: what was read is out of date.
  if (loaded_) co_return true;
  // Thrown on with loaded_ still false, so the next cookie() tries the read again.
  if (failure && isKeyUnavailable(failure)) {
    appLog(logarea::kSession, QStringLiteral("the secure store is locked (") + typeOf(failure) +
                                  QStringLiteral("); the session is kept"));
    std::rethrow_exception(failure);
  }
  std::optional<std::int64_t> expires;
  QString problem = failure ? typeOf(failure) : QString();
  // An expiry that is not a whole number makes the stored session count as unreadable, just like a
  // failed read.
  if (!failure && expiresText) {
    expires = parseWholeNumber(*expiresText);
    if (!expires) problem = QStringLiteral("FormatError");
  }
  if (!problem.isEmpty()) {
    appLog(logarea::kSession, QStringLiteral("the secure store could not be read (") + problem +
                                  QStringLiteral("); signed out"));
    co_await clear();
    co_return false;
  }
  cookie_ = value;
  expiresMs_ = expires;
  loaded_ = true;
  co_return true;
}

QCoro::Task<std::optional<QString>> SessionStore::cookie() {
  // Keeps the store alive while the coroutine waits; load() takes no such reference and relies on
  // this one.
  auto self = shared_from_this();
  if (!loaded_ && !co_await load()) co_return std::nullopt;
  // The bound is inclusive: with an expiry of 5000, a clock at 5000 already ends the session. A
  // cookie without an expiry is not dropped here.
  if (cookie_ && expiresMs_ && clock_.nowMs() >= *expiresMs_) {
    appLog(logarea::kSession, QStringLiteral("the session cookie expired"));
    co_await clear();
  }
  co_return std::optional<QString>(cookie_);
}

QCoro::Task<void> SessionStore::saveCookie(QString value, std::optional<QDateTime> expires) {
  auto self = shared_from_this();
  std::optional<QString> current;
  try {
    // Loading first gives the comparison below the stored cookie, and a locked store fails here,
    // before memory has changed.
    current = co_await cookie();
  } catch (...) {
    appLog(logarea::kSession, QStringLiteral("the session cookie could not be stored (") +
                                  typeOf(std::current_exception()) +
                                  QStringLiteral("); the session is kept"));
    throw SessionStorageException();
  }
  // The same cookie with a new expiry is the same session: the generation and the cached account
  // stay.
  const bool changed = current != value;
  const std::optional<QString> previousCookie = cookie_;
  const std::optional<std::int64_t> previousExpires = expiresMs_;
  if (changed) ++generation_;
  const std::int64_t generation = generation_;
  // Set before the writes, so a cookie() called while they run already gets the new value.
  cookie_ = value;
  expiresMs_ = expires ? std::optional(expires->toMSecsSinceEpoch()) : std::nullopt;
  loaded_ = true;
  std::exception_ptr failure;
  try {
    // The old account goes before the new cookie is written, so a stop between the two cannot
    // leave the new cookie beside another session's account.
    if (changed) co_await secrets_->remove(key(kMeKey));
    co_await secrets_->write(key(kCookieKey), value);
    if (expiresMs_) {
      co_await secrets_->write(key(kExpiresKey), QString::number(*expiresMs_));
    } else {
      // An expiry left from the previous cookie would be applied to this one at the next load.
      co_await secrets_->remove(key(kExpiresKey));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (isKeyUnavailable(failure)) {
    // The keyring is locked: what is stored stays, and so does the session in memory, unless
    // a sign-out or another cookie came meanwhile; bringing the old cookie back would undo it.
    appLog(logarea::kSession, QStringLiteral("the session cookie could not be stored (") +
                                  typeOf(failure) + QStringLiteral("); the session is kept"));
    // If this save raised the generation from 4 to 5 and a clear() during the writes made it 6,
    // the two differ and memory is left as clear() set it.
    if (generation_ == generation) {
      cookie_ = previousCookie;
      expiresMs_ = previousExpires;
    }
    throw SessionStorageException();
  }
  appLog(logarea::kSession, QStringLiteral("the session cookie could not be stored (") +
                                typeOf(failure) + QStringLiteral("); signed out"));
  // Some keys may have been written and others not, so all are removed rather than left as a mixed
  // session.
  co_await clear();
  throw SessionStorageException();
}

QCoro::Task<void> SessionStore::clear() {
  auto self = shared_from_this();
  // Memory is settled before the first wait: a cookie() during the removals finds no session, and
  // a load() still reading sees loaded_ and discards what it read.
  ++generation_;
  cookie_.reset();
  expiresMs_.reset();
  loaded_ = true;
  bool dropStore = false;
  for (const char* name : {kCookieKey, kExpiresKey, kMeKey}) {
    std::exception_ptr failure;
    try {
      co_await secrets_->remove(key(name));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    appLog(logarea::kSession, QStringLiteral("the secure store could not be cleared (") +
                                  typeOf(failure) + QStringLiteral(")"));
    const bool locked = isKeyUnavailable(failure);
    // An expiry or account left behind does not by itself drop the store, unless the key is
    // locked. key() on both sides compares the text, not the addresses.
    dropStore = dropStore || locked || key(name) == key(kCookieKey);
    if (locked) break;
  }
  if (!dropStore) co_return;
  // The cookie is still stored (a locked key, a full disk that took no rewrite): the whole
  // store goes, which needs neither, so that the next start does not find the session again.
  try {
    co_await secrets_->removeAll();
  } catch (...) {
    appLog(logarea::kSession, QStringLiteral("the secure store could not be cleared (") +
                                  typeOf(std::current_exception()) + QStringLiteral(")"));
  }
}

QCoro::Task<std::optional<QString>> SessionStore::clearAndTake() {
  auto self = shared_from_this();
  // Raised before the wait, so work begun under the old session is out of date even while the
  // cookie is being read. clear() raises it again: from 3 it ends at 5 or more.
  ++generation_;
  std::optional<QString> taken;
  try {
    taken = co_await cookie();
  } catch (...) {
    // Locked away: there is nothing to take, and the session is forgotten all the same.
  }
  co_await clear();
  co_return taken;
}

QCoro::Task<std::optional<QString>> SessionStore::me() {
  auto self = shared_from_this();
  std::optional<QString> json;
  try {
    json = co_await secrets_->read(key(kMeKey));
  } catch (...) {
    appLog(logarea::kSession, QStringLiteral("the cached account could not be read (") +
                                  typeOf(std::current_exception()) + QStringLiteral(")"));
  }
  co_return json;
}

QCoro::Task<void> SessionStore::saveMe(QString json, std::int64_t generation) {
  auto self = shared_from_this();
  if (generation != generation_) co_return;
  try {
    co_await secrets_->write(key(kMeKey), json);
    // The session may have changed during the write, after its own removal of this key had run;
    // without this second check the old account would stay stored.
    if (generation_ != generation) co_await secrets_->remove(key(kMeKey));
  } catch (...) {
    appLog(logarea::kSession, QStringLiteral("the account could not be cached (") +
                                  typeOf(std::current_exception()) + QStringLiteral(")"));
  }
}

}  // namespace mirelvoss
