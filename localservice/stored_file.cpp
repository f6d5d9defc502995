/*
 * Presents a list of disk pieces as one continuous file with a read position. Each read finds the
 * piece under the position, opens it if another was open, and goes on into the next until the
 * request is met or the end is reached. One QFile serves all pieces in turn, so a single object
 * must not be read from two threads at once. An answer's body wraps such a file and owns it.
 */
#include "localservice/stored_file.h"

#include <QFileInfo>

namespace mirelvoss::localservice {

StoredFile::StoredFile(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
  for (const Piece& piece : pieces_) size_ += piece.size;
}

StoredFile StoredFile::single(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return StoredFile({});
  return StoredFile({Piece{path, info.size()}});
}

bool StoredFile::seek(std::int64_t pos) {
  if (pos < 0 || pos > size_) return false;
  pos_ = pos;
  return true;
}

std::int64_t StoredFile::read(char* into, std::int64_t max) {
  std::int64_t done = 0;
  while (done < max && pos_ < size_) {
    // The piece that holds the position, and where in it.
    std::int64_t start = 0;
    int index = 0;
    // With pieces of 5 and 3 bytes, position 5 steps over the first: start 5, index 1, offset 0.
    // Pieces of size zero are stepped over too. The outer check against size_ keeps the index in
    // range.
    while (start + pieces_[static_cast<std::size_t>(index)].size <= pos_) {
      start += pieces_[static_cast<std::size_t>(index)].size;
      ++index;
    }
    const Piece& piece = pieces_[static_cast<std::size_t>(index)];
    if (open_ != index) {
      file_->close();
      file_->setFileName(piece.path);
      if (!file_->open(QIODevice::ReadOnly)) return -1;
      open_ = index;
    }
    const std::int64_t offset = pos_ - start;
    if (file_->pos() != offset && !file_->seek(offset)) return -1;
    const std::int64_t want = std::min(max - done, piece.size - offset);
    const std::int64_t got = file_->read(into + done, want);
    // A piece shorter on disk than its recorded size fails the whole read.
    if (got != want) return -1;
    done += got;
    pos_ += got;
  }
  return done;
}

QByteArray StoredFile::read(std::int64_t max) {
  QByteArray bytes(static_cast<qsizetype>(std::min(max, size_ - pos_)), Qt::Uninitialized);
  const std::int64_t got = read(bytes.data(), bytes.size());
  if (got < 0) return {};
  bytes.truncate(static_cast<qsizetype>(got));
  return bytes;
}

QByteArray StoredFile::readAll() {
  seek(0);
  QByteArray bytes = read(size_);
  return bytes.size() == size_ ? bytes : QByteArray();
}

namespace {

class StoredSource final : public BodySource {
 public:
  StoredSource(StoredFile file, std::int64_t start) : file_(std::move(file)) { file_.seek(start); }
  QByteArray read(qint64 max) override { return file_.read(max); }

 private:
  StoredFile file_;
};

}  // namespace

std::shared_ptr<BodySource> bodyFrom(StoredFile file, std::int64_t start) {
  return std::make_shared<StoredSource>(std::move(file), start);
}

}  // namespace mirelvoss::localservice
