#pragma once
// Small secrets and flags kept per user (the session cookie, the cached account, the device
// key, one-time flags): string values by string key, protected on disk. The application makes
// one store through the platform object and every user reads that one.
//
//   std::optional<QString> v = co_await store->read("pc_session");
//   co_await store->write("windows.tray_hint_shown", "shown");   // nothing when already equal
//   co_await store->remove("me");                                 // nothing when absent
//   co_await store->removeAll();                                  // works while locked
//   store->askAgain();                        // after a refused unlock, the person tries again
//
// A store carries out its operations one at a time, in the order they were asked; each one
// can fail with an exception, and a failure does not hold up the next.

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

namespace mirelvoss {

// A failure of the store itself. op is "read" (the file did not open as a store and was
// deleted), "protect" or "unprotect" (the protection step refused); code is the failing
// call's error as "0x" and upper-case hex digits, or empty.
class SecretStoreException : public std::runtime_error {
 public:
  explicit SecretStoreException(QString op, QString code = {});

  const QString& op() const { return op_; }
  const QString& code() const { return code_; }
  // "SecretStoreException(" + op + (", " + code) + ")"
  QString toString() const;

  // The form of a platform error code: "0x" and upper-case hex digits without leading
  // zeros; 0 is "0x0".
  static QString hexCode(unsigned long value);

 private:
  QString op_;
  QString code_;
};

// The key that protects the store could not be had: the keyring is locked or does not
// answer. The file is fine and is kept; a later operation may succeed.
class SecretKeyUnavailable : public SecretStoreException {
 public:
  explicit SecretKeyUnavailable(QString op) : SecretStoreException(std::move(op)) {}
};

// Whether the error is a SecretKeyUnavailable.
bool isKeyUnavailable(const std::exception_ptr& error);

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The value, or none when the key is absent.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Stores the value; writes nothing when the stored value is already equal.
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removes the key; nothing when it is absent.
  virtual QCoro::Task<void> remove(QString key) = 0;
  // Removes every key without reading the store, so it needs no key of its own: a sign-out
  // while the keyring is locked must not come back at the next start.
  virtual QCoro::Task<void> removeAll() = 0;
  // A key that could not be had (a refused unlock, a keyring that did not answer) is not asked
  // for again in this run, so a refusal meets no second prompt; this asks at the next
  // operation that needs it, as when the person chooses to try again.
  virtual void askAgain() {}
};

// The device key that proves this installation to the service for notices. The key is
// handed out only to an action run by withKey.
class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;

  virtual QCoro::Task<void> keep(QString key) = 0;
  // Whether a non-empty key is stored.
  virtual QCoro::Task<bool> held() = 0;
  virtual QCoro::Task<void> forget() = 0;

  // Runs the action with the stored key and gives its result; none, without running it,
  // when no non-empty key is stored. Failures of the store reach the caller unchanged.
  template <class T>
  QCoro::Task<std::optional<T>> withKey(std::function<QCoro::Task<T>(QString)> action) {
    std::optional<QString> key = co_await heldKey();
    if (!key) co_return std::nullopt;
    co_return co_await action(*key);
  }

 protected:
  // The stored key when it is not empty.
  virtual QCoro::Task<std::optional<QString>> heldKey() = 0;
};

}  // namespace mirelvoss
