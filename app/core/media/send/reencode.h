#pragma once
// Every photo is written again before it is sent: at most 4096 pixels on its longer side,
// upright, from its pixels alone (no EXIF, no location), as PNG when any pixel is not fully
// opaque and JPEG otherwise. The encoding runs on a worker.
//
//   Reencoded r = co_await reencodePhoto(path, sendFolder);   // the caller deletes r.path

#include <cstdint>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

namespace mirelvoss {

inline constexpr int kMaxPhotoSide = 4096;

struct Reencoded {
  QString path;
  QString mime;  // "image/png" or "image/jpeg"
  int width = 0;
  int height = 0;

  // "Reencoded(<mime>, <w>x<h>)"
  QString toString() const;
};

// The file's contents are no picture.
class PhotoUnreadable : public std::runtime_error {
 public:
  PhotoUnreadable() : std::runtime_error("PhotoUnreadable") {}
};

// Throws PhotoUnreadable for contents that cannot be decoded, std::filesystem::filesystem_error
// when the file cannot be read or the new one written.
QCoro::Task<Reencoded> reencodePhoto(QString path, QString into, int maxPx = kMaxPhotoSide);

// "<micros>-<n>-<random>.<extension>": apart also for calls in the same microsecond.
QString reencodedName(const QString& extension);

}  // namespace mirelvoss
