#pragma once
// FFmpeg and libheif sit in a library of their own, "libmv_av.so", loaded when a feature first
// needs them (a voice take encoded, a video measured, a HEIF picture decoded): with the codec
// libraries they link, loading them was a fifth of the program's start, for nothing the first
// screen shows. The first use waits for the load once (60-90 ms here). It is looked for beside
// the application library, then in this build's folder for it (test programs).
//
//   const AvLibrary& av = avLibrary();     // loads it once, from any thread
//   std::unique_ptr<AacEncoder> encoder = av.newAacEncoder();

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <QByteArray>
#include <QString>

namespace mirelvoss {

struct Picture;
struct VideoInfo;

// An AAC-LC .m4a file being written (AacWriter).
class AacEncoder {
 public:
  virtual ~AacEncoder() = default;
  virtual void open(const QString& path) = 0;
  virtual void write(std::span<const std::int16_t> samples) = 0;
  virtual void finish() = 0;
  virtual bool isOpen() const = 0;
  virtual std::int64_t samples() const = 0;
};

struct AvLibrary {
  using Deadline = std::chrono::steady_clock::time_point;

  std::unique_ptr<AacEncoder> (*newAacEncoder)();
  VideoInfo (*readVideoInfo)(const QString& path, Deadline deadline);
  std::optional<QByteArray> (*readVideoFrame)(const QString& path, Deadline deadline);
  Picture (*decodeHeifPicture)(const QByteArray& bytes, int largestSide);
};

inline constexpr char kAvLibraryFile[] = "libmv_av.so";
// The library's one exported function, returning its table.
inline constexpr char kAvLibraryEntry[] = "mirelvoss_av_library";

// The library's functions, loading it at the first call. Throws std::runtime_error when it
// cannot be loaded; a later call tries again.
const AvLibrary& avLibrary();

}  // namespace mirelvoss
