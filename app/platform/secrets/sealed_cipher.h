#pragma once
// The protection step on Linux: AES-256-GCM under one random per-user key, kept in the first
// vault that answers (the desktop's Secret Service, else a private key file). A sealed file
// is "MVS1", the id of the vault that keeps its key, a 12-byte nonce, the cipher text and the
// 16-byte tag; the first five bytes are authenticated too. A file is opened with the key of
// the vault named in it, so a file sealed under the key file still opens once the Secret
// Service is there (and is sealed under the service's key when next saved).
//
// Each vault's key is looked up once a run, one look-up at a time: two first saves share
// the one key the first made. A vault that could not give the key to open a file (an unlock
// refused, no answer) is not asked again until askAgain(): the reads queued behind the one
// that asked meet no second prompt. A vault that cannot give or keep a key when a save needs one
// (a prompt refused, a keyring that stays locked, a service gone) is passed over for the
// next for the rest of the run, which the log says once.

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/platform/secrets/key_vault.h"
#include "app/platform/secrets/secret_cipher.h"
#include "base/async.h"

namespace mirelvoss {

class SealedCipher final : public SecretCipher {
 public:
  static constexpr int kKeySize = 32;
  static constexpr int kNonceSize = 12;
  static constexpr int kTagSize = 16;
  static constexpr char kMagic[] = "MVS1";
  static constexpr int kHeaderSize = 5;

  // vaults in order of preference.
  explicit SealedCipher(std::vector<std::shared_ptr<KeyVault>> vaults);

  QCoro::Task<QByteArray> protect(QByteArray plain) override;
  QCoro::Task<QByteArray> unprotect(QByteArray sealed) override;
  void askAgain() override { refused_.clear(); }

 private:
  QCoro::Task<KeyVault*> chosen();
  // The vault that new files are sealed under, and its key.
  QCoro::Task<std::pair<KeyVault*, QByteArray>> sealingKey();
  // The key of the vault that sealed a file.
  QCoro::Task<QByteArray> openingKey(KeyVault* vault);
  KeyVault* vaultOf(std::uint8_t id) const;

  std::vector<std::shared_ptr<KeyVault>> vaults_;
  KeyVault* chosen_ = nullptr;
  std::map<std::uint8_t, QByteArray> keys_;  // keys already had in this run, by vault
  std::set<std::uint8_t> refused_;           // vaults that could not give their key
  Turns turns_;                              // key look-ups, one at a time
};

}  // namespace mirelvoss
