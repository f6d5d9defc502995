#pragma once
// A stored file read as one, though it may rest on disk in pieces (the parts of an upload):
// positioned reads across the pieces, for the answers that serve it and for the decoders
// that look into it. Each reader opens its own, so readers on other threads share nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "localservice/http_server.h"

namespace mirelvoss::localservice {

class StoredFile {
 public:
  struct Piece {
    QString path;
    std::int64_t size = 0;
  };
  explicit StoredFile(std::vector<Piece> pieces);
  // One whole file; empty when it cannot be read.
  static StoredFile single(const QString& path);

  std::int64_t size() const { return size_; }
  bool seek(std::int64_t pos);
  std::int64_t pos() const { return pos_; }
  // Up to max bytes from the position on; fewer only at the end; -1 when a piece cannot be
  // read or is shorter than it should be.
  std::int64_t read(char* into, std::int64_t max);
  QByteArray read(std::int64_t max);
  QByteArray readAll();

 private:
  std::vector<Piece> pieces_;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
  int open_ = -1;  // the piece whose file is open
  std::unique_ptr<QFile> file_ = std::make_unique<QFile>();
};

// A stored file from start on, as an answer's body.
std::shared_ptr<BodySource> bodyFrom(StoredFile file, std::int64_t start);

}  // namespace mirelvoss::localservice
