#pragma once
// The secret store's key in the desktop's Secret Service (GNOME Keyring, KWallet), through
// libsecret. Its calls may wait on the desktop's prompt (a keyring to make or unlock) for as
// long as the person takes, so they are libsecret's asynchronous ones, run on this thread's
// event loop: Qt's loop here is GLib's, which also runs libsecret's callbacks. Nothing runs on
// another thread, and a call's callback owns all it touches, so an answer that comes after
// its awaiter has gone touches nothing of it. A vault that goes away cancels what it began
// (an open prompt is dismissed). A call that gets no answer (the service's daemon gone, even
// during a prompt; nothing within the bound) fails as a refused one and is cancelled.

#include <memory>

#include "app/platform/secrets/key_vault.h"

namespace mirelvoss {

class SecretServiceVault final : public KeyVault {
 public:
  static constexpr std::uint8_t kId = 1;
  // How long a call may go unanswered, a prompt left open included: a person who has not
  // answered by then meets the keyring-locked page, whose "Try again" asks again.
  static constexpr int kAnswerBoundMs = 120'000;

  explicit SecretServiceVault(int answerBoundMs = kAnswerBoundMs);
  ~SecretServiceVault() override;

  std::uint8_t id() const override { return kId; }
  QString name() const override { return QStringLiteral("the desktop's Secret Service"); }
  // Whether a Secret Service answers on the session bus (and this thread's loop is GLib's).
  QCoro::Task<bool> answers() override;
  // Asks the desktop to unlock the item when needed; a keyring that stays locked or does
  // not answer throws SecretKeyUnavailable.
  QCoro::Task<std::optional<QByteArray>> fetch() override;
  // In the default keyring, which the desktop offers to make when there is none; a refusal
  // throws SecretKeyUnavailable.
  QCoro::Task<void> keep(QByteArray key) override;

 private:
  std::shared_ptr<void> cancellable_;  // a GCancellable, cancelled when the vault goes
  int answerBoundMs_;
};

}  // namespace mirelvoss
