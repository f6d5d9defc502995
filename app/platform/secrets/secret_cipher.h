#pragma once
// The protection step of the file secret store: turns the store's bytes into what is written
// to disk and back. On Windows the data-protection API of the current user; on Linux
// AES-256-GCM under a per-user key (sealed_cipher.h).

#include <QByteArray>
#include <QCoro/QCoroTask>

namespace mirelvoss {

class SecretCipher {
 public:
  virtual ~SecretCipher() = default;

  // Both fail with SecretStoreException: op "protect" or "unprotect" when the bytes cannot
  // be sealed or do not open (wrong key, damaged, not ours), or SecretKeyUnavailable when
  // the key itself could not be had just now.
  virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;
  virtual QCoro::Task<QByteArray> unprotect(QByteArray sealed) = 0;
  // A key that could not be had is asked for again (see SecretStore::askAgain).
  virtual void askAgain() {}
};

}  // namespace mirelvoss
