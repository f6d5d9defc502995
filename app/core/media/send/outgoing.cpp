/*
 * Decides whether a picked file may be sent, and as what. checkPicked measures the file on a
 * worker thread, derives the kind from the sniffed bytes, applies the refusals and then settles
 * the mime type, falling back on the platform's claim or the name when the bytes tell nothing. The
 * deletion helpers below remove the application's own copies, retrying while a file cannot be
 * removed.
 */
#include "app/core/media/send/outgoing.h"

#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <QFile>

#include "app/core/db/folders.h"
#include "app/core/media/send/on_worker.h"

namespace mirelvoss {
namespace {

struct Measured {
  std::int64_t size = 0;
  Sniffed sniffed;
};

// The length, and the type of the first bytes; a file that is not there or a folder is a
// file-system error.
Measured measure(const QString& path) {
  const std::filesystem::path file = fsPath(path);
  Measured out;
  // Comes before opening, so a folder or a missing file fails with the file system's own error.
  out.size =
      std::int64_t(std::filesystem::file_size(file));  // throws for folders and links to nothing
  QFile reader(path);
  if (!reader.open(QIODevice::ReadOnly)) {
    throw std::filesystem::filesystem_error("cannot read the file", file,
                                            std::make_error_code(std::errc::permission_denied));
  }
  // A shorter file gives a shorter head, and an empty one an empty head; checkPicked refuses the
  // latter by its size.
  const QByteArray head = reader.read(kHeadBytes);
  reader.close();
  out.sniffed = sniff(
      std::span(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size())));
  return out;
}

}  // namespace

std::string kindName(SendKind kind) {
  switch (kind) {
    case SendKind::photo:
      return "photo";
    case SendKind::gif:
      return "gif";
    case SendKind::video:
      return "video";
    case SendKind::file:
      break;
  }
  return "file";
}

// Other image, audio or video types count as plain files here, which checkPicked refuses when they
// come from the gallery.
SendKind sendKindOf(const Sniffed& sniffed) {
  const std::string& m = sniffed.mime;
  if (m == "image/jpeg" || m == "image/png" || m == "image/webp" || m == "image/avif" ||
      m == "image/heic" || m == "image/heif") {
    return SendKind::photo;
  }
  if (m == "image/gif") return SendKind::gif;
  if (m == "video/mp4" || m == "video/quicktime" || m == "video/webm") return SendKind::video;
  return SendKind::file;
}

QString refusalKey(MediaRefusal refusal) {
  return refusal == MediaRefusal::tooLarge ? QStringLiteral("media.tooLarge")
                                           : QStringLiteral("media.notAllowed");
}

MediaRefused::MediaRefused(MediaRefusal refusal)
    : std::runtime_error(refusal == MediaRefusal::tooLarge ? "MediaRefused(tooLarge)"
                                                           : "MediaRefused(notAllowed)"),
      refusal_(refusal) {}

QString MediaRefused::toString() const {
  return QString::fromLatin1(what());
}

QString Outgoing::toString() const {
  return QStringLiteral("Outgoing(%1, %2, %3 bytes)")
      .arg(QString::fromStdString(kindName(kind)), QString::fromStdString(mime))
      .arg(size);
}

QCoro::Task<Outgoing> checkPicked(PickedFile picked, bool asFile, bool fromMedia) {
  auto job = [path = picked.path] { return measure(path); };
  const Measured measured = co_await onWorker(std::move(job));
  // asFile wins over the sniffed type, so a JPEG chosen as a file is sent without re-encoding.
  const SendKind kind = asFile ? SendKind::file : sendKindOf(measured.sniffed);
  // Size is judged before type: 524,288,000 bytes pass, one more is too large. An empty file is
  // refused even when sent as a file.
  if (measured.size > kMaxSendBytes) throw MediaRefused(MediaRefusal::tooLarge);
  if (measured.size < 1) throw MediaRefused(MediaRefusal::notAllowed);
  if (kind == SendKind::file && fromMedia && !asFile) throw MediaRefused(MediaRefusal::notAllowed);

  std::string mime = measured.sniffed.mime;
  // The claimed type is consulted only when sniffing found nothing, and changes the mime alone:
  // unrecognised bytes claimed as "Image/PNG" get "image/png" but keep the kind file. A claim
  // without a slash, or a generic one, gives way to the name.
  if (mime == "application/octet-stream" && measured.sniffed.family == MediaFamily::other) {
    if (picked.mime && picked.mime->contains('/') &&
        *picked.mime != QStringLiteral("application/octet-stream")) {
      mime = picked.mime->toLower().toStdString();
    } else {
      mime = mimeOfName(picked.name.toStdString());
    }
  }
  Outgoing out;
  // Moved only now, since the fallback above still reads the claimed type and the name.
  out.picked = std::move(picked);
  out.kind = kind;
  out.mime = std::move(mime);
  out.size = measured.size;
  co_return out;
}

// PickedFrom::elsewhere sets neither flag, so an unrecognised dropped file is accepted as a plain
// file where one from the gallery is refused.
QCoro::Task<Outgoing> checkPicked(PickedFile picked, PickedFrom from) {
  return checkPicked(std::move(picked), from == PickedFrom::file, from == PickedFrom::media);
}

QCoro::Task<void> discardPicked(PickedFile picked, Clock& clock) {
  if (picked.copy) co_await deleteFileRetrying(picked.path, clock);
}

QCoro::Task<void> deleteFileRetrying(QString path, Clock& clock) {
  const std::filesystem::path file = fsPath(path);
  // With 100 ms after each failed attempt, the loop gives up after about two seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code error;
    std::filesystem::remove(file, error);
    // Removing a file that is already gone reports no error, so that ends here too.
    if (!error) co_return;
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link to a missing target still counts as
    // present and is retried. A status that cannot be read ends the loop.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) co_return;
    co_await clock.delay(100);
  }
}

}  // namespace mirelvoss
