#pragma once
// Where a voice to play comes from, and the local file that plays it. A voice is the sender's
// own recording still on disk (LocalVoice) or a signed address (RemoteVoice) that
// CachedVoiceFiles downloads once into "voice" under the private media cache and reuses while
// the file is there; callers asking for the same file at once share one download.
//
//   auto files = std::make_shared<CachedVoiceFiles>(cacheFolder, fetchBytes);
//   QString path = co_await files->fileOf(RemoteVoice{.target = t, .mime = "audio/mp4"});

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/db/folders.h"
#include "app/core/media/media_addresses.h"
#include "base/shared_future.h"

namespace mirelvoss {

struct LocalVoice {
  QString path;
  friend bool operator==(const LocalVoice&, const LocalVoice&) = default;
};

struct RemoteVoice {
  MediaTarget target;
  std::string mime;
  std::optional<std::int64_t> rev;  // the message revision the speech belongs to
  friend bool operator==(const RemoteVoice&, const RemoteVoice&) = default;
};

using VoiceRef = std::variant<LocalVoice, RemoteVoice>;

// The cache name of a remote voice: "<a>.<b>" for a signed address "/m/<a>/<b>" (a dot, which
// no segment holds, so two addresses never share a file), else "speech-<id>" or "media-<id>";
// then ".r<rev>" when a revision is given.
QString voiceName(const RemoteVoice& voice);
// "file <path>" or "remote <name>": what a playback plays.
QString voiceId(const VoiceRef& voice);
// "LocalVoice", "RemoteVoice(speech)" or "RemoteVoice(media)"; never the address.
QString voiceText(const VoiceRef& voice);
// The file extension for a voice's type: mp3, webm, ogg, wav, else m4a.
QString voiceExtension(const std::string& mime);

class VoiceFiles {
 public:
  virtual ~VoiceFiles() = default;
  virtual QCoro::Task<QString> fileOf(VoiceRef voice) = 0;
};

class CachedVoiceFiles : public VoiceFiles {
 public:
  // MediaFetch::bytes with its default limit, in the application.
  using FetchBytes = std::function<QCoro::Task<QByteArray>(MediaTarget)>;

  CachedVoiceFiles(FolderFunction cacheFolder, FetchBytes fetch);

  // A missing own recording throws std::filesystem::filesystem_error; a failed download
  // throws what the fetch threw, and the next request tries again.
  QCoro::Task<QString> fileOf(VoiceRef voice) override;

 private:
  // Shared with the downloads, which may outlive this object.
  struct State {
    FolderFunction cacheFolder;
    FetchBytes fetch;
    std::map<QString, SharedFuture<QString>> inFlight{};  // by file name
    std::map<QString, QString> finished{};                // file name to path
  };
  static QCoro::Task<QString> download(std::shared_ptr<State> state, RemoteVoice voice,
                                       QString fileName);

  std::shared_ptr<State> state_;
};

}  // namespace mirelvoss
