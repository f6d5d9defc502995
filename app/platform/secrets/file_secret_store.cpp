/*
 * Keeps named texts in one sealed file, so that each change is a full cycle of load, edit and
 * save. The public operations hand a lambda to locked(), which waits for a turn, lets the one-time
 * move of an older file finish and then runs it. load() takes the bytes through the cipher and
 * decodeMap(); save() goes the other way, through protect() and replacePrivateFile(). These
 * helpers take no turn themselves, since their caller already holds it.
 */
#include "app/platform/secrets/file_secret_store.h"

#include <system_error>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "app/core/log/log.h"
#include "app/gen/json_text.h"
#include "app/platform/secrets/private_file.h"
#include "base/private_folder.h"

namespace mirelvoss {

namespace {

QString typeOfCurrent() {
  return QString::fromStdString(errorTypeName(std::current_exception()));
}

// Deletes a file; a missing file is no error, any other failure is logged and swallowed.
void deleteQuietly(const QString& path) {
  QFile file(path);
  if (!file.exists() || file.remove()) return;
  appLog(logarea::kSecrets,
         QStringLiteral("a secret store file could not be deleted (SecretFileError)"));
}

QByteArray readAllOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw SecretFileError("the secret store could not be read");
  QByteArray bytes = file.readAll();
  // readAll() returns what it got and signals no failure, so error() is what tells a cut read from
  // a whole file. Otherwise load() would take the cut bytes for a damaged store and delete the
  // file.
  if (file.error() != QFileDevice::NoError) {
    throw SecretFileError("the secret store could not be read");
  }
  return bytes;
}

// The store's map from unprotected bytes: a JSON object whose text members are kept in
// their order; members of any other kind are dropped.
Json decodeMap(const QByteArray& plain) {
  Json value = decodeJson(std::string_view(plain.constData(), plain.size()));
  if (!value.is_object()) throw json::FormatError("not a map");
  Json map = Json::object();
  // A file holding {"a":"x","b":3} yields {"a":"x"}; b leaves the disk with the next save.
  for (auto& [key, member] : value.items()) {
    if (member.is_string()) map[key] = std::move(member);
  }
  return map;
}

void removeEmptyFolder(const QString& path) {
  QDir dir(path);
  // Hidden and system entries count as content, so a folder with just a dot file in it stays.
  if (dir.exists() &&
      dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    dir.rmdir(path);
  }
}

// The support folder and then its parent, each only when empty; failures are ignored.
void removeEmptySupportFolders(const QString& support) {
  removeEmptyFolder(support);
  // For "/a/b" this is "/a"; a root is its own parent and is not tried twice.
  QString parent = QFileInfo(support).absolutePath();
  if (parent != support) removeEmptyFolder(parent);
}

QString qtext(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

std::shared_ptr<FileSecretStore> FileSecretStore::create(SecretFolders folders,
                                                         std::shared_ptr<SecretCipher> cipher) {
  // The constructor is private, which rules out make_shared. The shared_ptr is needed from the
  // start, because locked() calls shared_from_this().
  return std::shared_ptr<FileSecretStore>(
      new FileSecretStore(std::move(folders), std::move(cipher)));
}

FileSecretStore::FileSecretStore(SecretFolders folders, std::shared_ptr<SecretCipher> cipher)
    : folders_(std::move(folders)), cipher_(std::move(cipher)) {}

QString FileSecretStore::filePath() const {
  return QDir(folders_.cache()).filePath(QString::fromLatin1(kFileName));
}

template <class T>
QCoro::Task<T> FileSecretStore::locked(std::function<QCoro::Task<T>()> operation) {
  // self, the turn and the operation live in this coroutine's frame until the awaited work ends.
  // That keeps the store alive if its owner lets go, and also the lambda's captures, which its
  // coroutine reads through the closure.
  auto self = shared_from_this();
  Turns::Turn turn = co_await turns_.next();
  co_await move_.run([this] { return moveOldStore(); });
  co_return co_await operation();
}

QCoro::Task<std::optional<QString>> FileSecretStore::read(QString key) {
  return locked<std::optional<QString>>([this, key]() -> QCoro::Task<std::optional<QString>> {
    Json map = co_await load();
    auto found = map.find(key.toStdString());
    if (found == map.end()) co_return std::nullopt;
    co_return qtext(found->get<std::string>());
  });
}

QCoro::Task<void> FileSecretStore::write(QString key, QString value) {
  return locked<void>([this, key, value]() -> QCoro::Task<void> {
    Json map = co_await load();
    std::string name = key.toStdString();
    std::string text = value.toStdString();
    auto found = map.find(name);
    // An unchanged value ends here, which spares a new sealing and a disk write.
    if (found != map.end() && found->get_ref<const std::string&>() == text) co_return;
    map[name] = std::move(text);
    co_await save(std::move(map));
  });
}

QCoro::Task<void> FileSecretStore::remove(QString key) {
  return locked<void>([this, key]() -> QCoro::Task<void> {
    Json map = co_await load();
    // erase() returns how many members went; 0 means the key was not there and the file can stay
    // as it is. Taking out the last member leaves an empty map, for which save() deletes the file.
    if (map.erase(key.toStdString()) == 0) co_return;
    co_await save(std::move(map));
  });
}

QCoro::Task<void> FileSecretStore::removeAll() {
  return locked<void>([this]() -> QCoro::Task<void> {
    // Nothing is read, so no key is needed. An earlier version's file goes too: the next
    // start would otherwise move it back in.
    QStringList paths{filePath(), filePath() + QString::fromLatin1(kNewSuffix)};
    // An empty std::function throws when called, hence the test. locked() has already run
    // moveOldStore(), but an old file whose key was unavailable is still there.
    if (folders_.support) {
      if (std::optional<QString> support = folders_.support()) {
        paths << QDir(*support).filePath(folders_.oldFileName);
      }
    }
    // One stuck file does not end the loop, so the others still go before the error is thrown.
    bool failed = false;
    for (const QString& path : paths) {
      QFile file(path);
      if (file.exists() && !file.remove()) failed = true;
    }
    if (failed) throw SecretFileError("the secret store could not be deleted");
    co_return;
  });
}

QCoro::Task<Json> FileSecretStore::open(const QByteArray& bytes) {
  QByteArray plain = co_await cipher_->unprotect(bytes);
  co_return decodeMap(plain);
}

QCoro::Task<Json> FileSecretStore::load() {
  QString path = filePath();
  if (!QFileInfo::exists(path)) co_return Json::object();
  // Stays outside the try block, so that a failed disk read raises SecretFileError and does not
  // get the file deleted as damaged.
  QByteArray bytes = readAllOf(path);
  QString failure;
  // The order of the handlers matters: if SecretKeyUnavailable reached the general one, a keyring
  // that is merely locked would cost the user the file.
  try {
    co_return co_await open(bytes);
  } catch (const SecretKeyUnavailable&) {
    appLog(logarea::kSecrets,
           QStringLiteral("the secret store key could not be had; the file is kept"));
    throw;
  } catch (...) {
    failure = typeOfCurrent();
  }
  appLog(logarea::kSecrets, QStringLiteral("the secret store could not be read (") + failure +
                                QStringLiteral("); deleted"));
  deleteQuietly(path);
  // A write() or remove() that meets this fails with it, and its own change is not saved.
  throw SecretStoreException(QStringLiteral("read"));
}

QCoro::Task<void> FileSecretStore::save(Json map) {
  QString path = filePath();
  QString temp = path + QString::fromLatin1(kNewSuffix);
  // The temporary file may be left from an interrupted write, so it goes as well.
  if (map.empty()) {
    deleteQuietly(path);
    deleteQuietly(temp);
    co_return;
  }
  std::string text = map.dump();
  // Sealing comes before the disk is touched: if it fails, the file keeps its earlier content.
  QByteArray sealed = co_await cipher_->protect(QByteArray::fromStdString(text));
  std::error_code refused;
  if (!makePrivateFolder(folders_.cache(), refused)) {
    throw SecretFileError("the secret store folder could not be made");
  }
  if (!replacePrivateFile(path, sealed))
    throw SecretFileError("the secret store could not be written");
}

QCoro::Task<void> FileSecretStore::moveOldStore() {
  std::optional<QString> support;
  QString oldPath;
  try {
    support = folders_.support ? folders_.support() : std::nullopt;
    if (!support) co_return;
    oldPath = QDir(*support).filePath(folders_.oldFileName);
  } catch (...) {
    appLog(logarea::kSecrets, QStringLiteral("the roaming folder could not be looked at (") +
                                  typeOfCurrent() + QStringLiteral(")"));
    co_return;
  }
  if (!QFileInfo::exists(oldPath)) {
    removeEmptySupportFolders(*support);
    co_return;
  }
  // Failing to find our own folder fails every operation of this store.
  bool haveOwn = QFileInfo::exists(filePath());
  if (!haveOwn) {
    // No value means that the old file did not open; an empty map means that it opened and held
    // nothing, so there is nothing to save.
    std::optional<Json> map;
    QString failure;
    try {
      map = co_await open(readAllOf(oldPath));
    } catch (const SecretKeyUnavailable&) {
      // Its key may come back; the old file stays until it can be read.
      appLog(logarea::kSecrets, QStringLiteral("the roaming secret store could not be read "
                                               "(SecretKeyUnavailable); kept"));
      co_return;
    } catch (...) {
      failure = typeOfCurrent();
    }
    if (!map) {
      appLog(logarea::kSecrets, QStringLiteral("the roaming secret store could not be read (") +
                                    failure + QStringLiteral("); dropped"));
    } else {
      try {
        if (!map->empty()) co_await save(std::move(*map));
        appLog(logarea::kSecrets,
               QStringLiteral("the secret store moved out of the roaming AppData"));
      } catch (...) {
        failure = typeOfCurrent();
      }
      if (!failure.isEmpty()) {
        appLog(logarea::kSecrets,
               QStringLiteral("the roaming secret store could not be saved here (") + failure +
                   QStringLiteral("); dropped"));
      }
    }
  }
  // Comes after save() has put the new file in place: a crash in between leaves both, and the next
  // start finds its own file and just deletes this one.
  deleteQuietly(oldPath);
  removeEmptySupportFolders(*support);
}

}  // namespace mirelvoss
