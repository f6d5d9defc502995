/*
 * Serves a byte range of a file as a read-only device. FileSource::read opens a separate file
 * handle for each part and checks its size before handing the part out. readData can only report
 * failure as -1, so it notes a file that ended early in short_, and checkWhole turns that into an
 * exception afterwards.
 */
#include "app/core/media/file_source.h"

#include <system_error>

namespace mirelvoss {

std::filesystem::filesystem_error shorterThanUpload(const QString& path) {
  return std::filesystem::filesystem_error(kShorterThanUpload,
                                           std::filesystem::path(path.toStdString()),
                                           std::make_error_code(std::errc::io_error));
}

PartReader::PartReader(QString path, qint64 offset, qint64 length)
    : path_(std::move(path)), file_(path_), offset_(offset), length_(length) {}

bool PartReader::seek(qint64 pos) {
  // A position equal to the length is allowed: it is the end of the part.
  if (pos < 0 || pos > length_) return false;
  return QIODevice::seek(pos);
}

qint64 PartReader::readData(char* data, qint64 maxSize) {
  if (aborted_ || short_) return -1;
  const qint64 at = pos();
  // Positions count from the start of the part. With offset 1000, length 500 and position 400, a
  // request for 4096 bytes reads 100 from file position 1400.
  const qint64 wanted = std::min(maxSize, length_ - at);
  if (wanted <= 0) return at >= length_ ? -1 : 0;
  if (!file_.seek(offset_ + at)) {
    short_ = true;
    return -1;
  }
  const qint64 got = file_.read(data, wanted);
  if (got <= 0) {
    // The file ended (or broke) inside the range: the part cannot be sent whole.
    short_ = true;
    return -1;
  }
  return got;
}

void PartReader::checkWhole() const {
  if (short_) throw shorterThanUpload(path_);
}

std::shared_ptr<PartReader> FileSource::read(qint64 offset, qint64 length) const {
  auto part = std::make_shared<PartReader>(path_, offset, length);
  if (!part->file_.open(QIODevice::ReadOnly)) {
    throw std::filesystem::filesystem_error(
        "the file to upload cannot be opened", std::filesystem::path(path_.toStdString()),
        std::make_error_code(part->file_.exists() ? std::errc::permission_denied
                                                  : std::errc::no_such_file_or_directory));
  }
  // Catches a file that has already shrunk; one that shrinks later is caught in readData.
  if (part->file_.size() < offset + length) throw shorterThanUpload(path_);
  part->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  return part;
}

}  // namespace mirelvoss
