#pragma once
// AacWriter: 16-bit mono PCM into an .m4a file as AAC-LC at 64 kbit/s, with FFmpeg's own AAC
// encoder and its MP4 muxer (in the media library, app/core/media/av_library.h, which open()
// loads when it has not been). Samples are encoded as they come, so a long take keeps only one
// codec frame in memory.
//
//   AacWriter writer;
//   writer.open(path);                 // std::runtime_error when the file cannot be made
//   writer.write(samples, count);      // any number of times
//   writer.finish();                   // flushes the encoder and writes the index
//
// Destroying an unfinished writer closes the file as it is (a cancelled take).

#include <cstdint>
#include <memory>
#include <span>

#include <QString>

namespace mirelvoss {

class AacEncoder;

class AacWriter {
 public:
  static constexpr int kSampleRate = 44'100;
  static constexpr int kBitRate = 64'000;

  AacWriter();
  ~AacWriter();
  AacWriter(const AacWriter&) = delete;
  AacWriter& operator=(const AacWriter&) = delete;

  void open(const QString& path);
  void write(std::span<const std::int16_t> samples);
  void finish();
  bool isOpen() const;
  // Samples written so far.
  std::int64_t samples() const;

 private:
  std::unique_ptr<AacEncoder> encoder_;
};

}  // namespace mirelvoss
