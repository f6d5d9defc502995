#pragma once
// The secret store over one file, "secrets.dat" in a per-user folder made private (0700):
// the protected form (SecretCipher) of a JSON object of texts. An empty store has no file.
// Operations queue one after another and each works on the file directly: read loads,
// write and remove load, change a copy and save through "secrets.dat.new" and a rename;
// removeAll deletes the files without opening them.
//
// Before its first operation a store moves the file of an earlier version out of the
// support folder once (when the platform names one); a store that already has its own file
// keeps it and drops the old one.
//
// A file that does not open as a store is logged, deleted and reported as
// SecretStoreException("read"); the next operation starts empty. A key that cannot be had
// (SecretKeyUnavailable) is not a damaged file: the file is kept and the error passed on.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>

#include "app/gen/wire.h"
#include "app/platform/secrets/secret_cipher.h"
#include "app/platform/secrets/secret_store.h"
#include "base/async.h"
#include "base/shared_future.h"

namespace mirelvoss {

// A disk failure while reading, writing or renaming the store's file.
class SecretFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SecretFolders {
  // The folder of "secrets.dat"; may throw when it cannot be found.
  std::function<QString()> cache;
  // The folder where an earlier version kept the store, or none; may throw.
  std::function<std::optional<QString>()> support;
  // The name of the earlier version's file in the support folder.
  QString oldFileName = QStringLiteral("secrets.dat");
};

class FileSecretStore final : public SecretStore,
                              public std::enable_shared_from_this<FileSecretStore> {
 public:
  static constexpr char kFileName[] = "secrets.dat";
  static constexpr char kNewSuffix[] = ".new";

  static std::shared_ptr<FileSecretStore> create(SecretFolders folders,
                                                 std::shared_ptr<SecretCipher> cipher);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  // Deletes the file (and an earlier version's) without opening it.
  QCoro::Task<void> removeAll() override;
  void askAgain() override { cipher_->askAgain(); }

  QString toString() const { return QStringLiteral("FileSecretStore"); }

 private:
  FileSecretStore(SecretFolders folders, std::shared_ptr<SecretCipher> cipher);

  template <class T>
  QCoro::Task<T> locked(std::function<QCoro::Task<T>()> operation);

  QString filePath() const;
  QCoro::Task<Json> load();
  QCoro::Task<Json> open(const QByteArray& bytes);
  QCoro::Task<void> save(Json map);
  QCoro::Task<void> moveOldStore();

  SecretFolders folders_;
  std::shared_ptr<SecretCipher> cipher_;
  Turns turns_;
  Once<void> move_;
};

}  // namespace mirelvoss
