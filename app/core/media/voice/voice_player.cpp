/*
 * Plays one voice at a time through a single output and remembers where the others were left. play
 * updates current_ at once and starts load, which gets the file and then queues the open, seek and
 * resume. All output operations go through run(), which chains them so that each waits for the one
 * before. generation_ rises whenever the wanted playback changes, and a step holding an older
 * number gives up. loadedKey_ and loadedPath_ say what the output really holds, which may differ
 * from current_ for a while.
 */
#include "app/core/media/voice/voice_player.h"

#include <algorithm>

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void playerLog(const QString& text) {
  appLog(logarea::kVoice, text);
}

QString currentType() {
  return QString::fromStdString(errorTypeName(std::current_exception()));
}

// The operation is a parameter so that it lives in this coroutine's frame: a lambda coroutine uses
// its captures after suspending, and they must outlast it. Errors are logged and not passed on, so
// one failed step does not block the next.
QCoro::Task<void> chainStep(SharedFuture<void> before,
                            std::function<QCoro::Task<void>(AudioOut&)> operation,
                            std::shared_ptr<AudioOut> out, WeakGuard::Watch alive) {
  try {
    co_await before;
  } catch (...) {
  }
  if (!alive) co_return;
  try {
    co_await operation(*out);
  } catch (...) {
    playerLog(QStringLiteral("player: ") + currentType());
  }
}

// Has no alive check, unlike chainStep: the output must be disposed of even when the player is
// already gone, and the shared pointer keeps it until then.
QCoro::Task<void> disposeStep(SharedFuture<void> before, std::shared_ptr<AudioOut> out) {
  try {
    co_await before;
  } catch (...) {
  }
  try {
    out->disconnect();
    out->dispose();
  } catch (...) {
  }
}

}  // namespace

QString Playback::toString() const {
  const char* state = playing ? "playing" : loading ? "loading" : "paused";
  return QStringLiteral("Playback(%1, %2, %3 ms)")
      .arg(voiceSourceName(source), QLatin1String(state))
      .arg(positionMs);
}

VoicePlayer::VoicePlayer(OutFactory outputs, std::shared_ptr<VoiceFiles> files, Clock& clock)
    : outputs_(std::move(outputs)), files_(std::move(files)), clock_(clock) {}

VoicePlayer::~VoicePlayer() {
  dispose();
}

// The source is part of the key, so each source of a message keeps its own position.
QString VoicePlayer::positionKey(VoiceSource source, const std::string& key) {
  return voiceSourceName(source) + QLatin1Char(' ') + QString::fromStdString(key);
}

void VoicePlayer::notify() {
  if (!disposed_) emit changed();
}

AudioOut& VoicePlayer::output() {
  // Made on first use, so the signals are connected once for the one output.
  if (!out_) {
    out_ = std::shared_ptr<AudioOut>(outputs_());
    connect(out_.get(), &AudioOut::positions, this, [this](qint64 ms) { onPosition(ms); });
    connect(out_.get(), &AudioOut::durations, this, [this](qint64 ms) { onDuration(ms); });
    connect(out_.get(), &AudioOut::completions, this, [this] { onComplete(); });
    connect(out_.get(), &AudioOut::failures, this,
            [this](const QString& kind) { onFailure(kind); });
  }
  return *out_;
}

void VoicePlayer::run(Operation operation) {
  output();
  chain_ = share(chainStep(chain_, std::move(operation), out_, guard_.watch()));
}

void VoicePlayer::play(const std::string& key, VoiceSource source, VoiceRef voice,
                       std::function<void()> onFail) {
  if (disposed_) return;
  onFail_ = std::move(onFail);
  const std::int64_t g = ++generation_;
  // The same voice again keeps its position and duration; load then resumes the file if the output
  // still holds it.
  if (current_ && current_->messageId == key && current_->source == source) {
    current_->voice = voiceId(voice);
    current_->loading = true;
  } else {
    if (current_) {
      // Zero is not stored, since a missing entry already means the start.
      if (current_->positionMs > 0) {
        positions_[positionKey(current_->source, current_->messageId)] = current_->positionMs;
      }
      if (current_->playing) {
        run([](AudioOut& out) { return out.pause(); });
      }
    }
    std::int64_t position = 0;
    if (const auto it = positions_.find(positionKey(source, key)); it != positions_.end()) {
      position = it->second;
      // The position moves into current_, so it is held in one place while the voice is current.
      positions_.erase(it);
    }
    current_ = Playback{.messageId = key,
                        .source = source,
                        .voice = voiceId(voice),
                        .loading = true,
                        .playing = false,
                        .positionMs = position,
                        .durationMs = std::nullopt};
  }
  notify();
  detached(load(g, key, source, std::move(voice)), playerLog);
}

QCoro::Task<void> VoicePlayer::load(std::int64_t g, std::string key, VoiceSource source,
                                    VoiceRef voice) {
  const WeakGuard::Watch alive = guard_.watch();
  QString path;
  try {
    path = co_await files_->fileOf(voice);
  } catch (...) {
    // alive comes first because generation_ may be read only while the player exists. A failure of
    // a voice that is no longer wanted is dropped silently.
    if (alive && g == generation_) {
      playerLog(QStringLiteral("load: ") + currentType());
      fail();
    }
    co_return;
  }
  if (!alive || g != generation_) co_return;
  const QString pk = positionKey(source, key);
  run([this, alive, g, pk, path](AudioOut& out) -> QCoro::Task<void> {
    if (!alive || g != generation_) co_return;
    try {
      // A voice paused with its file still open skips the open and seek and just resumes.
      if (loadedKey_ != pk || loadedPath_ != path) {
        // Cleared before the open, so signals during it are not credited to the old voice, and a
        // failed open leaves nothing marked as loaded.
        loadedKey_.reset();
        loadedPath_.reset();
        co_await out.open(path);
        // Only alive is checked here, not the generation: the file is open now, and loadedKey_
        // must say so even if the user has paused meanwhile.
        if (!alive) co_return;
        loadedKey_ = pk;
        loadedPath_ = path;
        // A new file opens at its start, so a voice left at 5000 ms is moved there before it
        // sounds.
        if (current_ && current_->positionMs > 0) {
          co_await out.seek(current_->positionMs);
          if (!alive) co_return;
        }
      }
      // This is where a pause made during the open takes effect: the file stays loaded but does
      // not start.
      if (g != generation_) co_return;
      co_await out.resume();
      if (!alive || g != generation_) co_return;
    } catch (...) {
      if (!alive || g != generation_) co_return;
      playerLog(QStringLiteral("play: ") + currentType());
      loadedKey_.reset();
      loadedPath_.reset();
      fail();
      co_return;
    }
    if (current_ && positionKey(current_->source, current_->messageId) == pk) {
      current_->loading = false;
      current_->playing = true;
      notify();
    }
  });
}

void VoicePlayer::fail() {
  if (current_) {
    current_->loading = false;
    current_->playing = false;
    notify();
  }
  if (onFail_) {
    // Copied because the callback may call play or stopAll, which replace onFail_ while it runs.
    const std::function<void()> onFail = onFail_;
    onFail();
  }
}

void VoicePlayer::pause() {
  if (!current_ || !(current_->playing || current_->loading)) return;
  // Also stops a load that has not reached the output yet, for which there is nothing to pause.
  ++generation_;
  current_->playing = false;
  current_->loading = false;
  if (loadedKey_) run([](AudioOut& out) { return out.pause(); });
  notify();
}

void VoicePlayer::stop(const std::string& key) {
  // Forgets the positions of all sources of the message, whether or not it is the current one.
  for (const VoiceSource source : kVoiceSources) positions_.erase(positionKey(source, key));
  if (current_ && current_->messageId == key) {
    stopAll();
  } else {
    notify();
  }
}

// The current position is not saved, so the voice starts from the beginning next time.
void VoicePlayer::stopAll() {
  ++generation_;
  current_.reset();
  onFail_ = {};
  if (loadedKey_) {
    loadedKey_.reset();
    loadedPath_.reset();
    run([](AudioOut& out) { return out.stop(); });
  }
  notify();
}

// Only remembers the choice; what is playing goes on.
void VoicePlayer::choose(const std::string& key, VoiceSource source) {
  chosen_[key] = source;
  notify();
}

std::optional<VoiceSource> VoicePlayer::chosenOf(const std::string& key) const {
  const auto it = chosen_.find(key);
  if (it == chosen_.end()) return std::nullopt;
  return it->second;
}

void VoicePlayer::seek(const std::string& key, VoiceSource source, std::int64_t ms) {
  ms = std::max<std::int64_t>(ms, 0);
  const QString pk = positionKey(source, key);
  if (current_ && current_->messageId == key && current_->source == source) {
    // Shown at once, before the output has moved. If the file is not open yet, load uses this
    // value after opening it.
    current_->positionMs = ms;
    if (loadedKey_ == pk) {
      run([this, alive = guard_.watch(), pk, ms](AudioOut& out) -> QCoro::Task<void> {
        // Checked again when the step runs, as an earlier step may have put another file in the
        // output.
        if (alive && loadedKey_ == pk) co_await out.seek(ms);
      });
    }
    notify();
    return;
  }
  positions_[pk] = ms;
  notify();
}

std::int64_t VoicePlayer::positionOf(const std::string& key, VoiceSource source) const {
  if (current_ && current_->messageId == key && current_->source == source) {
    return current_->positionMs;
  }
  const auto it = positions_.find(positionKey(source, key));
  return it == positions_.end() ? 0 : it->second;
}

std::optional<Playback> VoicePlayer::playbackOf(const std::string& key) const {
  if (current_ && current_->messageId == key) return current_;
  return std::nullopt;
}

void VoicePlayer::onPosition(qint64 ms) {
  // Reports during loading, or for a file other than the current voice's, would overwrite the
  // position being restored.
  if (!current_ || current_->loading || !loadedKey_ ||
      positionKey(current_->source, current_->messageId) != *loadedKey_) {
    return;
  }
  current_->positionMs = ms;
  const std::int64_t now = clock_.nowMs();
  // The position is stored on each accepted report, but listeners hear of it at most once per
  // interval while playing, and at once when paused.
  if (now - lastPositionNotice_ >= kPositionNoticeMs || !current_->playing) {
    lastPositionNotice_ = now;
    notify();
  }
}

void VoicePlayer::onDuration(qint64 ms) {
  // A duration of zero or less is ignored, so a known one is kept.
  if (!current_ || !loadedKey_ || ms <= 0 ||
      positionKey(current_->source, current_->messageId) != *loadedKey_) {
    return;
  }
  current_->durationMs = ms;
  notify();
}

void VoicePlayer::onComplete() {
  if (!loadedKey_) return;
  // Copied because loadedKey_ is cleared next. The voice is forgotten as loaded, so playing it
  // again opens the file anew, from the start.
  const QString key = *loadedKey_;
  loadedKey_.reset();
  loadedPath_.reset();
  positions_.erase(key);
  // Another voice may have become current already; it must not be cleared by the end of the old
  // one.
  if (current_ && positionKey(current_->source, current_->messageId) == key) {
    ++generation_;
    current_.reset();
  }
  notify();
}

void VoicePlayer::onFailure(const QString& kind) {
  if (!current_ || !loadedKey_ ||
      positionKey(current_->source, current_->messageId) != *loadedKey_) {
    return;
  }
  playerLog(QStringLiteral("playing failed (") + kind + QLatin1Char(')'));
  // Makes steps still queued for this playback give up before they touch the output.
  ++generation_;
  loadedKey_.reset();
  loadedPath_.reset();
  fail();
}

void VoicePlayer::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  if (out_) {
    // Cuts the signals at once, while the output itself is disposed of only after the operations
    // already queued.
    disconnect(out_.get(), nullptr, this, nullptr);
    chain_ = share(disposeStep(chain_, out_));
  }
}

}  // namespace mirelvoss
