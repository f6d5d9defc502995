/*
 * Names voices and finds the local file that plays each one. fileOf returns an own recording
 * directly; for a remote voice it looks in finished, then joins a download in inFlight, and
 * otherwise starts one. The maps live in a shared State, so a download can go on after the
 * CachedVoiceFiles object is gone. Both are kept in memory only: a file on disk that finished does
 * not list is downloaded again and overwritten.
 */
#include "app/core/media/voice/voice_files.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "base/async.h"

namespace mirelvoss {

QString voiceName(const RemoteVoice& voice) {
  // Only the path counts, so a changed query keeps the name. "/m/ab/cd" has three segments and
  // gives "ab.cd", or "ab.cd.r3" with revision 3; any other number of segments falls back to the
  // id.
  const QStringList segments =
      QUrl(QString::fromStdString(voice.target.url)).path().split('/', Qt::SkipEmptyParts);
  QString name = segments.size() == 3 ? segments[1] + QLatin1Char('.') + segments[2]
                                      : QString(voice.target.speech ? "speech-" : "media-") +
                                            QString::fromStdString(voice.target.id);
  if (voice.rev) name += QStringLiteral(".r%1").arg(*voice.rev);
  return name;
}

QString voiceId(const VoiceRef& voice) {
  // The prefixes keep a local path and a remote name from ever giving the same id.
  if (const auto* local = std::get_if<LocalVoice>(&voice)) return "file " + local->path;
  return "remote " + voiceName(std::get<RemoteVoice>(voice));
}

QString voiceText(const VoiceRef& voice) {
  if (std::holds_alternative<LocalVoice>(voice)) return QStringLiteral("LocalVoice");
  return std::get<RemoteVoice>(voice).target.speech ? QStringLiteral("RemoteVoice(speech)")
                                                    : QStringLiteral("RemoteVoice(media)");
}

QString voiceExtension(const std::string& mime) {
  // Parameters, blanks and letter case are dropped first: "Audio/OGG; codecs=opus" becomes
  // "audio/ogg". An empty or unknown type ends up as m4a.
  const QString type = QString::fromStdString(mime).section(';', 0, 0).trimmed().toLower();
  if (type == "audio/mpeg" || type == "audio/mp3") return QStringLiteral("mp3");
  if (type == "audio/webm") return QStringLiteral("webm");
  if (type == "audio/ogg") return QStringLiteral("ogg");
  if (type == "audio/wav" || type == "audio/x-wav" || type == "audio/wave") {
    return QStringLiteral("wav");
  }
  return QStringLiteral("m4a");
}

CachedVoiceFiles::CachedVoiceFiles(FolderFunction cacheFolder, FetchBytes fetch)
    : state_(std::make_shared<State>(
          State{.cacheFolder = std::move(cacheFolder), .fetch = std::move(fetch)})) {}

QCoro::Task<QString> CachedVoiceFiles::fileOf(VoiceRef voice) {
  if (const auto* local = std::get_if<LocalVoice>(&voice)) {
    if (QFileInfo(local->path).isFile()) co_return local->path;
    throw std::filesystem::filesystem_error(
        "my recording is not here", std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const RemoteVoice remote = std::get<RemoteVoice>(voice);
  const QString fileName = voiceName(remote) + QLatin1Char('.') + voiceExtension(remote.mime);
  State& s = *state_;
  if (const auto done = s.finished.find(fileName); done != s.finished.end()) {
    // The file may have been deleted since it was downloaded; then the entry goes and the voice is
    // fetched again.
    if (QFileInfo(done->second).isFile()) co_return done->second;
    s.finished.erase(done);
  }
  SharedFuture<QString> running;
  if (const auto it = s.inFlight.find(fileName); it != s.inFlight.end()) {
    running = it->second;
  } else {
    running = share(download(state_, remote, fileName));
    // The download starts inside the call and may already be over here, with its entry erased.
    // Storing it then would leave an entry that nothing removes, and a failure would be handed to
    // every later request.
    if (!running.isFinished()) s.inFlight[fileName] = running;
  }
  co_return co_await running;
}

QCoro::Task<QString> CachedVoiceFiles::download(std::shared_ptr<State> state, RemoteVoice voice,
                                                QString fileName) {
  // The entry goes whether the download succeeds or fails, so a failure is tried again.
  struct Leave {
    // The reference stays valid because this local is destroyed before the coroutine's state
    // parameter.
    State& s;
    QString name;
    ~Leave() { s.inFlight.erase(name); }
  } leave{*state, fileName};
  // Fetched before the folder is touched, so a failed fetch leaves nothing on disk.
  const QByteArray bytes = co_await state->fetch(voice.target);
  const QString root = co_await state->cacheFolder();
  const QString folder = QDir(root).filePath(QStringLiteral("voice"));
  if (!QDir().mkpath(folder)) {
    throw std::filesystem::filesystem_error("could not make the voice folder",
                                            std::make_error_code(std::errc::io_error));
  }
  const QString path = QDir(folder).filePath(fileName);
  QFile file(path);
  // A short write counts as a failure, and so does a failed flush, which is where buffered data
  // may first meet a full disk.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    throw std::filesystem::filesystem_error("could not write the voice file",
                                            std::make_error_code(std::errc::io_error));
  }
  file.close();
  // Recorded only after a complete write. There is no suspension between this and the removal of
  // the in-flight entry, so later requests find the file.
  state->finished[fileName] = path;
  co_return path;
}

}  // namespace mirelvoss
