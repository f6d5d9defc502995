#pragma once
// A key vault whose availability a test controls, and helpers to put sealed content on disk.

#include <optional>

#include "app/platform/secrets/key_vault.h"
#include "app/platform/secrets/secret_store.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

class FakeVault final : public KeyVault {
 public:
  explicit FakeVault(std::uint8_t id = 7) : id_(id) {}

  std::optional<QByteArray> key;
  bool answering = true;  // whether the vault is there at all
  bool locked = false;    // there, but cannot give its key now
  int fetches = 0;
  int keeps = 0;
  // When set, fetch() waits for it, as a keyring does while it asks the person.
  SharedFuture<> gate;

  std::uint8_t id() const override { return id_; }
  QString name() const override { return QStringLiteral("a fake vault"); }
  QCoro::Task<bool> answers() override { co_return answering; }
  QCoro::Task<std::optional<QByteArray>> fetch() override {
    ++fetches;
    if (gate.isValid()) co_await gate;
    if (locked || !answering) throw SecretKeyUnavailable(QStringLiteral("key"));
    co_return std::optional<QByteArray>(key);  // a copy: co_return would move a member out
  }
  QCoro::Task<void> keep(QByteArray next) override {
    ++keeps;
    if (locked || !answering) throw SecretKeyUnavailable(QStringLiteral("key"));
    key = next;
    co_return;
  }

 private:
  std::uint8_t id_;
};

}  // namespace mirelvoss::test
