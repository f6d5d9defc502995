#pragma once
// A secret store in memory for tests of its users: it records every operation, can fail
// chosen ones, and can hold operations back so that a test interleaves them with others.
//
//   auto secrets = std::make_shared<test::MemorySecretStore>();
//   secrets->values["pc_session"] = "abc";
//   secrets->fail = [](const QString& op, const QString& key) { return op == "write"; };
//   secrets->hold();  ...start work...;  secrets->release();

#include <functional>
#include <map>
#include <optional>

#include <QStringList>

#include "app/platform/secrets/secret_store.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

class MemorySecretStore final : public SecretStore {
 public:
  std::map<QString, QString> values;
  // "read <key>", "write <key>", "remove <key>", "removeAll", in the order they ran.
  QStringList calls;
  // Returns true to make an operation fail with SecretStoreException (op "read").
  std::function<bool(const QString& op, const QString& key)> fail;
  // When set, a failing operation throws SecretKeyUnavailable instead.
  bool keyUnavailable = false;

  // Operations asked from now on wait until release().
  void hold() { gate_.emplace(); }
  void release() {
    if (gate_) gate_->complete();
    gate_.reset();
  }

  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await enter("read", key);
    auto found = values.find(key);
    if (found == values.end()) co_return std::nullopt;
    co_return std::optional<QString>(found->second);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    co_await enter("write", key);
    values[key] = value;
  }
  QCoro::Task<void> remove(QString key) override {
    co_await enter("remove", key);
    values.erase(key);
  }
  // Needs no key, so a locked key (keyUnavailable) does not stop it.
  QCoro::Task<void> removeAll() override {
    if (gate_) {
      SharedFuture<> open = gate_->future();
      co_await open;
    }
    calls << QStringLiteral("removeAll");
    if (!keyUnavailable && fail && fail(QStringLiteral("removeAll"), QString())) {
      throw SecretStoreException(QStringLiteral("read"));
    }
    values.clear();
  }

 private:
  QCoro::Task<void> enter(QString op, QString key) {
    if (gate_) {
      SharedFuture<> open = gate_->future();
      co_await open;
    }
    calls << op + " " + key;
    if (fail && fail(op, key)) {
      if (keyUnavailable) throw SecretKeyUnavailable(op);
      throw SecretStoreException(QStringLiteral("read"));
    }
  }

  std::optional<Completer<>> gate_;
};

}  // namespace mirelvoss::test
