#pragma once
// The local file of an upload, read one part at a time as the connection takes the bytes:
// a part is never held whole in memory.
//
//   FileSource source(path);
//   std::shared_ptr<PartReader> part = source.read(offset, length);   // checks the length
//   co_await api->putBytes<Json>(path, UploadBody::of(part, length), readAny);
//   part->checkWhole();   // throws when the file came up short while it was read

#include <filesystem>
#include <memory>

#include <QFile>
#include <QIODevice>
#include <QString>

namespace mirelvoss {

// The message of the error a short file fails with.
inline constexpr const char* kShorterThanUpload = "the file is shorter than its upload";

// One byte range of a file as a readable device. When the file ends before the range does,
// reading fails (the request that reads it breaks off) and checkWhole() throws.
class PartReader final : public QIODevice {
 public:
  PartReader(QString path, qint64 offset, qint64 length);

  bool isSequential() const override { return false; }
  qint64 size() const override { return length_; }
  bool seek(qint64 pos) override;
  // Makes every later read fail, so that a request still reading gives up at once.
  void abort() { aborted_ = true; }
  bool cameShort() const { return short_; }
  // Throws the short-file error when the file ended before the range did.
  void checkWhole() const;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  friend class FileSource;

  QString path_;
  QFile file_;
  qint64 offset_;
  qint64 length_;
  bool aborted_ = false;
  bool short_ = false;
};

class FileSource {
 public:
  explicit FileSource(QString path) : path_(std::move(path)) {}

  const QString& path() const { return path_; }
  // The range [offset, offset + length) of the file, opened and checked against the file's
  // length. Throws std::filesystem::filesystem_error when the file cannot be opened or is
  // shorter than the range (kShorterThanUpload).
  std::shared_ptr<PartReader> read(qint64 offset, qint64 length) const;

 private:
  QString path_;
};

// The error of a file that is shorter than its upload.
std::filesystem::filesystem_error shorterThanUpload(const QString& path);

}  // namespace mirelvoss
