/*
 * Adapts a shared secret store to the DeviceKeyStore interface; the inherited withKey reaches the
 * stored key through the heldKey override, which stays protected so that outside callers go
 * through withKey.
 */
#pragma once
// The device key kept in a secret store under "native_device_key".

#include <memory>

#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

class SecretDeviceKeyStore final : public DeviceKeyStore {
 public:
  static constexpr char kKey[] = "native_device_key";

  explicit SecretDeviceKeyStore(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

  QCoro::Task<void> keep(QString key) override;
  QCoro::Task<bool> held() override;
  QCoro::Task<void> forget() override;

  QString toString() const { return QStringLiteral("SecretDeviceKeyStore"); }

 protected:
  QCoro::Task<std::optional<QString>> heldKey() override;

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace mirelvoss
