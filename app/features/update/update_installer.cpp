/*
 * Turns a manifest entry into a running installer through one coroutine. installerUrl() first
 * settles the address; the reply's signals then feed take(), which hashes and writes the body as
 * it arrives, and the end of the transfer or its first failure completes a shared future that
 * install() waits on. After that wait come the exact size, the digest and the signature, then the
 * start and the exit. The client, process start, exit and signature check come in through Parts,
 * filled by the provider at the end.
 */
#include "app/features/update/update_installer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include "app/core/net/api.h"
#include "base/shared_future.h"
#include "base/subscription.h"

#ifdef Q_OS_WIN
#include "app/platform/windows/authenticode.h"
#endif

namespace mirelvoss {
namespace {

// What the reply may hold unread: the download's memory stays this size however large the
// installer is.
constexpr qint64 kDownloadBufferBytes = 4 * 1024 * 1024;

struct Download {
  std::int64_t expected = 0;
  std::int64_t received = 0;
  bool headChecked = false;
  QCryptographicHash digest{QCryptographicHash::Sha256};
};

QString statusMessage(QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return reply.errorString();  // no answer at all
  return QStringLiteral("status ") + QString::number(status.toInt());
}

}  // namespace

// Checks the name both before and after resolving, because file may itself be a full address or
// start with a slash and so replace the manifest's host or path. With a manifest at
// /app/latest.json the folder is /app/: setup.exe gives /app/setup.exe and passes,
// /other/setup.exe fails the prefix test, and a result of just /app/ names no file and is refused.
std::optional<QUrl> WindowsUpdateInstaller::installerUrl(const QUrl& manifestUrl,
                                                         const QString& file) {
  if (manifestUrl.scheme() != QLatin1String("https") || file.isEmpty() ||
      file.contains(QLatin1Char('\\'))) {
    return std::nullopt;
  }
  const QUrl relative(file, QUrl::StrictMode);
  if (!relative.isValid()) return std::nullopt;
  for (const QString& segment : relative.path().split(QLatin1Char('/'))) {
    if (segment == QLatin1String("..") || segment == QLatin1String(".")) return std::nullopt;
  }
  // An omitted port counts as 443 on both sides, so writing it out makes no difference.
  const QUrl resolved = manifestUrl.resolved(relative);
  const QString manifestPath = manifestUrl.path();
  const QString folder = manifestPath.left(manifestPath.lastIndexOf(QLatin1Char('/')) + 1);
  if (resolved.scheme() != QLatin1String("https") ||
      resolved.host().compare(manifestUrl.host(), Qt::CaseInsensitive) != 0 ||
      resolved.port(443) != manifestUrl.port(443) || !resolved.userInfo().isEmpty() ||
      !resolved.path().startsWith(folder) || resolved.path().size() == folder.size()) {
    return std::nullopt;
  }
  return resolved;
}

QCoro::Task<void> WindowsUpdateInstaller::install(UpdateInfo update, QUrl manifestUrl) {
  const DownloadEntry entry = update.entry;
  const std::optional<QUrl> url = installerUrl(manifestUrl, QString::fromStdString(entry.file));
  if (!url) throw UpdateDownloadException(QStringLiteral("the file is not beside the manifest"));

  // A folder of its own (only this user may enter it), so nothing else can swap the file
  // between the checks and the start. It goes, with any partial file, on every failure.
  QTemporaryDir folder(
      QDir(parts_.tempFolder()).filePath(QStringLiteral("mirelvoss-update-XXXXXX")));
  if (!folder.isValid()) {
    throw UpdateDownloadException(QStringLiteral("the download folder cannot be made"));
  }
  const QString path = folder.filePath(QString::fromLatin1(kInstallerFileName));
  // Declared after folder, so when something throws, the file is closed before the folder is
  // deleted; Windows does not delete a file that is still open this way.
  auto file = std::make_shared<QFile>(path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    throw UpdateDownloadException(QStringLiteral("the installer cannot be written"));
  }

  QNetworkRequest request(*url);
  // A redirect is not followed: it arrives as its own status, such as 302, and take() refuses it,
  // so the address that was checked is the one downloaded.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  std::shared_ptr<QNetworkReply> reply(parts_.client->get(request),
                                       [](QNetworkReply* r) { r->deleteLater(); });
  reply->setReadBufferSize(kDownloadBufferBytes);

  auto download = std::make_shared<Download>();
  download->expected = entry.size;
  Completer<QString> done;  // an empty text when the whole body arrived
  SharedFuture<QString> outcome = done.future();
  QNetworkReply* r = reply.get();
  // Completing comes before abort(), because aborting makes the reply finish and runs ended(); by
  // then the future must hold the real reason and not the cancellation.
  auto fail = [done, r](const QString& message) mutable {
    if (done.complete(message) && !r->isFinished()) r->abort();
  };
  // False once the download has failed.
  auto take = [download, file, r, fail]() mutable {
    if (!download->headChecked) {
      if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        fail(statusMessage(*r));
        return false;
      }
      download->headChecked = true;
    }
    while (r->bytesAvailable() > 0) {
      const QByteArray chunk = r->read(kDownloadBufferBytes);
      download->received += chunk.size();
      // Tested before the chunk is hashed or written: with 100 bytes expected, chunks of 60 and 50
      // stop at 110 with only the first 60 passed to the file.
      if (download->received > download->expected) {
        fail(QStringLiteral("the size does not match"));
        return false;
      }
      download->digest.addData(chunk);
      if (file->write(chunk) != chunk.size()) {
        fail(QStringLiteral("the installer cannot be written"));
        return false;
      }
    }
    return true;
  };
  Subscription arrived = Subscription::connect(r, &QNetworkReply::readyRead, take);
  auto ended = [take, r, done, fail]() mutable {
    // Takes what is left after the last readyRead, and checks the status of a reply that had no
    // body at all.
    if (!take()) return;
    if (r->error() != QNetworkReply::NoError) {
      fail(r->errorString());
      return;
    }
    done.complete(QString());
  };
  Subscription finished = Subscription::connect(r, &QNetworkReply::finished, ended);
  // A reply that finished before the connection was made will not signal again.
  if (r->isFinished()) ended();
  const QString failure = co_await outcome;
  if (!failure.isEmpty()) throw UpdateDownloadException(failure);

  // take() only catches a body that is too long; a short one, say 80 bytes of 100, shows here.
  if (download->received != download->expected) {
    throw UpdateDownloadException(QStringLiteral("the size does not match"));
  }
  // An exact comparison: the manifest gives lower-case hex.
  if (download->digest.result().toHex() != QByteArray::fromStdString(entry.sha256)) {
    throw UpdateDownloadException(QStringLiteral("the SHA-256 does not match"));
  }
  if (!file->flush())
    throw UpdateDownloadException(QStringLiteral("the installer cannot be written"));
  // Closed by hand since the callbacks still share the file; Windows will not run a program that
  // is open for writing.
  file->close();
  const QString program = QDir::toNativeSeparators(path);
  if (!parts_.signedByPublisher(program)) {
    throw UpdateDownloadException(QStringLiteral("the signature does not verify"));
  }
  if (!parts_.startProcess(program, kInstallerSwitches)) {
    throw UpdateDownloadException(QStringLiteral("the installer did not start"));
  }
  // The installer runs from here while this program ends.
  folder.setAutoRemove(false);
  // The provider's version only tells the event loop to stop and then returns, so this coroutine
  // still completes and its caller may go on for a moment.
  parts_.exit();
}

const Provider<std::shared_ptr<UpdateInstaller>> updateInstallerProvider(
    "updateInstaller", [](Ref ref) -> std::shared_ptr<UpdateInstaller> {
      const QString publisher = ref.read(appConfigProvider).updatePublisher;
      return std::make_shared<WindowsUpdateInstaller>(WindowsUpdateInstaller::Parts{
          .client = ref.read(httpClientProvider),
          .tempFolder = [] { return QDir::tempPath(); },
          .startProcess =
              [](const QString& program, const QStringList& arguments) {
                return QProcess::startDetached(program, arguments);
              },
          .exit = [] { QCoreApplication::exit(0); },
          .signedByPublisher =
              [publisher](const QString& path) {
#ifdef Q_OS_WIN
                // An unset publisher refuses every file before Authenticode is asked.
                return !publisher.isEmpty() &&
                       authenticodeSignedBy(path.toStdU16String(), publisher.toStdU16String());
#else
                // No signature check here, so nothing downloaded is ever run.
                (void)publisher;
                (void)path;
                return false;
#endif
              }});
    });

}  // namespace mirelvoss
