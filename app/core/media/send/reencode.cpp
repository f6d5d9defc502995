/*
 * Rewrites a photo as a new PNG or JPEG file in a given folder. reencodePhoto reads the source,
 * then decodes, encodes and writes in three successive worker jobs, each taking over the previous
 * one's data. The error type matters to the caller: PhotoUnreadable means the bytes could not be
 * decoded, while file-system errors report trouble with reading or writing.
 */
#include "app/core/media/send/reencode.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include "app/core/db/folders.h"
#include "app/core/media/send/any_picture.h"
#include "app/core/media/send/on_worker.h"

namespace mirelvoss {
namespace {

struct Encoded {
  QByteArray bytes;
  bool transparent = false;
};

[[noreturn]] void throwFileError(const char* what, const QString& path, std::errc code) {
  throw std::filesystem::filesystem_error(what, fsPath(path), std::make_error_code(code));
}

QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throwFileError(
        "cannot read the photo", path,
        file.exists() ? std::errc::permission_denied : std::errc::no_such_file_or_directory);
  }
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got before a failure, so the error state is what tells a partial
  // read from a whole one.
  if (file.error() != QFileDevice::NoError) {
    throwFileError("cannot read the photo", path, std::errc::io_error);
  }
  return bytes;
}

Encoded encodePixels(QImage pixels) {
  Encoded out;
  const qsizetype length = qsizetype(pixels.width()) * pixels.height() * 4;
  const uchar* bits = pixels.constBits();
  // Byte 3 of each four-byte pixel is its alpha, so a 2x1 picture has bytes 3 and 7 checked. One
  // value below 255 is enough to choose PNG. This relies on unpadded rows with alpha last.
  for (qsizetype at = 3; at < length; at += 4) {
    if (bits[at] < 255) {
      out.transparent = true;
      break;
    }
  }
  QBuffer buffer(&out.bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, out.transparent ? "png" : "jpeg");
  // JPEG has no alpha channel, so opaque pixels drop theirs. The move must follow the scan, which
  // reads through a pointer into pixels.
  const QImage image =
      out.transparent ? std::move(pixels) : pixels.convertToFormat(QImage::Format_RGB888);
  if (!writer.write(image)) throw std::runtime_error("the photo could not be encoded");
  return out;
}

}  // namespace

QString Reencoded::toString() const {
  return QStringLiteral("Reencoded(%1, %2x%3)").arg(mime).arg(width).arg(height);
}

// Joins microseconds, a process-wide counter and a random number. The counter separates names made
// in the same microsecond, and the random part those of different processes. Each thread has its
// own generator, so no lock is needed.
QString reencodedName(const QString& extension) {
  static std::atomic<std::uint64_t> counter{0};
  static thread_local std::mt19937 random{std::random_device{}()};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint32_t drawn = std::uniform_int_distribution<std::uint32_t>()(random);
  return QStringLiteral("%1-%2-%3.%4")
      .arg(micros)
      .arg(counter.fetch_add(1))
      .arg(drawn)
      .arg(extension);
}

QCoro::Task<Reencoded> reencodePhoto(QString path, QString into, int maxPx) {
  // Stands outside the try, so a missing or unreadable file stays a file-system error and is not
  // reported as PhotoUnreadable.
  QByteArray bytes = readWhole(path);
  Picture picture;
  try {
    auto decode = [bytes = std::move(bytes), maxPx] { return decodeAnyPicture(bytes, maxPx); };
    picture = co_await onWorker(std::move(decode));
  } catch (const std::filesystem::filesystem_error&) {
    throw;
  } catch (...) {
    throw PhotoUnreadable();
  }
  // Taken before the pixels are moved into the encoding job.
  const int width = picture.pixelWidth();
  const int height = picture.pixelHeight();
  auto encodeJob = [pixels = std::move(picture.pixels)]() mutable {
    return encodePixels(std::move(pixels));
  };
  Encoded encoded = co_await onWorker(std::move(encodeJob));

  const QString target = joinPath(into, reencodedName(encoded.transparent ? "png" : "jpg"));
  auto write = [target, bytes = std::move(encoded.bytes)] {
    QFile out(target);
    // NewOnly makes an existing file of that name an error instead of overwriting it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      throwFileError("cannot write the photo", target, std::errc::permission_denied);
    }
    // flush hands Qt's buffer to the system before fsync forces it to disk; the other way round,
    // buffered bytes would be missed. Any failure removes the partial file.
    if (out.write(bytes) != bytes.size() || !out.flush() || ::fsync(out.handle()) != 0) {
      out.remove();
      throwFileError("cannot write the photo", target, std::errc::io_error);
    }
    // onWorker keeps the result in an optional, which cannot hold void, so the job returns a value
    // nobody reads.
    return true;
  };
  co_await onWorker(std::move(write));
  Reencoded result;
  result.path = target;
  // Follows the same flag as the file's extension and encoder, so the three agree. Only the bytes
  // were moved out of encoded.
  result.mime = encoded.transparent ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
  result.width = width;
  result.height = height;
  co_return result;
}

}  // namespace mirelvoss
