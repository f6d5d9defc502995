#pragma once
// VoicePlayer: the application's one voice player. Bubbles and message actions ask it to play,
// pause, seek or stop a message in one of its voices; it publishes the one current Playback,
// remembers per message and voice where listening stopped and which voice the reader chose.
// Every operation on the output runs on one chain, strictly in order, and every user action
// raises a generation that makes older, slower steps drop their results.
//
//   player->play(item.key, VoiceSource::original, LocalVoice{path}, [] { reportFailure(); });
//   connect(player.get(), &NotifierBase::changed, this, [this] { refresh(); });
//   if (auto p = player->playbackOf(item.key)) showPosition(p->positionMs);
//
// Changes notify, except positions while playing, which notify at most every 100 ms.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/core/media/voice/audio_out.h"
#include "app/core/media/voice/voice_files.h"
#include "app/core/media/voice/voice_source.h"
#include "base/clock.h"
#include "base/notifier_base.h"
#include "base/shared_future.h"
#include "base/weak_guard.h"

namespace mirelvoss {

struct Playback {
  std::string messageId{};  // the thread item's key
  VoiceSource source = VoiceSource::original;
  QString voice{};  // voiceId of what plays
  bool loading = false;
  bool playing = false;
  std::int64_t positionMs = 0;
  std::optional<std::int64_t> durationMs{};
  friend bool operator==(const Playback&, const Playback&) = default;
  // "Playback(original, playing, 1200 ms)"
  QString toString() const;
};

class VoicePlayer : public NotifierBase {
 public:
  static constexpr std::int64_t kPositionNoticeMs = 100;
  using OutFactory = std::function<std::unique_ptr<AudioOut>()>;

  VoicePlayer(OutFactory outputs, std::shared_ptr<VoiceFiles> files,
              Clock& clock = SystemClock::instance());
  ~VoicePlayer() override;

  void play(const std::string& key, VoiceSource source, VoiceRef voice,
            std::function<void()> onFail);
  void pause();
  void stop(const std::string& key);
  void choose(const std::string& key, VoiceSource source);
  std::optional<VoiceSource> chosenOf(const std::string& key) const;
  void seek(const std::string& key, VoiceSource source, std::int64_t ms);
  std::int64_t positionOf(const std::string& key, VoiceSource source) const;
  std::optional<Playback> playbackOf(const std::string& key) const;
  const std::optional<Playback>& current() const { return current_; }
  void dispose();
  bool disposed() const { return disposed_; }

  // Resolves when every output operation queued so far has run (for tests).
  SharedFuture<void> idle() const { return chain_; }

 private:
  using Operation = std::function<QCoro::Task<void>(AudioOut&)>;

  AudioOut& output();
  void run(Operation operation);
  QCoro::Task<void> load(std::int64_t g, std::string key, VoiceSource source, VoiceRef voice);
  void fail();
  void stopAll();
  void notify();
  void onPosition(qint64 ms);
  void onDuration(qint64 ms);
  void onComplete();
  void onFailure(const QString& kind);
  static QString positionKey(VoiceSource source, const std::string& key);

  OutFactory outputs_;
  std::shared_ptr<VoiceFiles> files_;
  Clock& clock_;
  std::shared_ptr<AudioOut> out_;
  std::optional<Playback> current_;
  std::map<QString, std::int64_t> positions_;
  std::map<std::string, VoiceSource> chosen_;
  std::optional<QString> loadedKey_;
  std::optional<QString> loadedPath_;
  std::int64_t generation_ = 0;
  SharedFuture<void> chain_ = SharedFuture<void>::ready();
  std::function<void()> onFail_;
  std::int64_t lastPositionNotice_ = 0;
  bool disposed_ = false;
  WeakGuard guard_;
};

}  // namespace mirelvoss
