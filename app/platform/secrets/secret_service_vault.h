#pragma once
// The secret store's key in the desktop's Secret Service (GNOME Keyring, KWallet), through
// libsecret. Its calls block (and may show the desktop's unlock prompt), so each runs on a
// worker thread while the event loop goes on.

#include "app/platform/secrets/key_vault.h"

namespace mirelvoss {

class SecretServiceVault final : public KeyVault {
 public:
  static constexpr std::uint8_t kId = 1;

  std::uint8_t id() const override { return kId; }
  QString name() const override { return QStringLiteral("the desktop's Secret Service"); }
  // Whether a Secret Service answers on the session bus.
  QCoro::Task<bool> answers() override;
  // Unlocks the item when needed; a locked keyring or one that does not answer throws
  // SecretKeyUnavailable.
  QCoro::Task<std::optional<QByteArray>> fetch() override;
  QCoro::Task<void> keep(QByteArray key) override;
};

}  // namespace mirelvoss
