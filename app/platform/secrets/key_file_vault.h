#pragma once
// The secret store's key in a file readable by the user alone (mode 0600), for desktops
// without a Secret Service.

#include "app/platform/secrets/key_vault.h"

namespace mirelvoss {

class KeyFileVault final : public KeyVault {
 public:
  static constexpr std::uint8_t kId = 2;
  static constexpr char kFileName[] = "secrets.key";

  // folder: the user's configuration folder of the application.
  explicit KeyFileVault(QString folder) : folder_(std::move(folder)) {}

  std::uint8_t id() const override { return kId; }
  QString name() const override { return QStringLiteral("a private key file"); }
  QCoro::Task<bool> answers() override { co_return true; }
  QCoro::Task<std::optional<QByteArray>> fetch() override;
  QCoro::Task<void> keep(QByteArray key) override;

  QString path() const;

 private:
  QString folder_;
};

}  // namespace mirelvoss
