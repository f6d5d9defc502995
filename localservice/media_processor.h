#pragma once
// Looks into completed uploads off the event loop, on a small thread pool of its own: a
// photo's JPEG thumbnail (turned as its EXIF says), a video's frame at 100 ms, a GIF made an
// H.264 MP4 with its first frame as the thumbnail, a voice message's levels and a tone that
// stands in for its synthesised voice. Media that does not decode as its kind fails. The
// result comes back on the thread that started the job.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "localservice/stored_file.h"

namespace mirelvoss::localservice {

struct ProcessJob {
  std::string mediaId;
  std::string kind;  // "photo", "video", "gif" or "voice"
  StoredFile data;
  QString thumbPath;   // where the thumbnail goes (JPEG)
  QString mp4Path;     // where a GIF's MP4 goes
  QString speechPath;  // where a voice message's stand-in speech goes (MP3)
};

struct Processed {
  bool ok = false;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> durationMs;
  std::vector<int> waveform;  // a voice message's levels, 0 to 31
  bool silent = false;        // a voice message without a sound in it
  std::optional<std::int64_t> speechMs;
};

// The work itself, on the calling thread.
Processed processMedia(ProcessJob& job);

class MediaProcessor : public QObject {
  Q_OBJECT

 public:
  MediaProcessor();
  ~MediaProcessor() override;  // waits for the jobs that run; their results are dropped

  void start(ProcessJob job, std::function<void(const Processed&)> done);
  void waitForDone();

 private:
  QThreadPool pool_;
};

}  // namespace mirelvoss::localservice
