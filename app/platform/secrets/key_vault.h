#pragma once
// Where the per-user key of the sealed secret store is kept: the desktop's Secret Service,
// or a private key file. A vault that cannot tell now (locked, not answering) throws
// SecretKeyUnavailable; that is never taken for a lost key.

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace mirelvoss {

class KeyVault {
 public:
  virtual ~KeyVault() = default;

  // The byte that names this vault in a sealed file.
  virtual std::uint8_t id() const = 0;
  // How the log names it.
  virtual QString name() const = 0;
  // Whether the vault can be used here at all.
  virtual QCoro::Task<bool> answers() = 0;
  // The stored key, or none when the vault holds none.
  virtual QCoro::Task<std::optional<QByteArray>> fetch() = 0;
  // Keeps a new key in place of any earlier one.
  virtual QCoro::Task<void> keep(QByteArray key) = 0;
};

}  // namespace mirelvoss
