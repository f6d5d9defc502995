#include "app/core/media/voice/audio_out.h"

#include <stdexcept>

#include <QAudioOutput>
#include <QCoro/QCoroTask>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include "base/signal_wait.h"

namespace mirelvoss {

PlatformAudioOut::PlatformAudioOut(QObject* parent)
    : AudioOut(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this)) {
  player_->setAudioOutput(output_);
  connect(player_, &QMediaPlayer::positionChanged, this, &AudioOut::positions);
  connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
    if (ms > 0) emit durations(ms);
  });
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    if (s == QMediaPlayer::EndOfMedia) emit completions();
  });
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
    if (error == QMediaPlayer::NoError || opening_) return;
    emit failures(QStringLiteral("MediaPlayerError(%1)").arg(static_cast<int>(error)));
  });
}

PlatformAudioOut::~PlatformAudioOut() {
  dispose();
}

QCoro::Task<void> PlatformAudioOut::open(QString path) {
  if (player_ == nullptr) throw std::runtime_error("the output was disposed");
  opening_ = true;
  const QUrl source = QUrl::fromLocalFile(path);
  // The toolkit ignores the source it already has, and a player that played it to its end
  // stays there: it would never report the file as loaded again.
  if (player_->source() == source) player_->setSource(QUrl());
  player_->setSource(source);
  QPointer<QMediaPlayer> player(player_);
  for (;;) {
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
        status == QMediaPlayer::BufferingMedia) {
      break;
    }
    if (status == QMediaPlayer::InvalidMedia || player->error() != QMediaPlayer::NoError) {
      opening_ = false;
      throw std::runtime_error("the file does not play");
    }
    QCoro::Task<bool> next = nextSignal(player.data(), &QMediaPlayer::mediaStatusChanged,
                                        std::chrono::milliseconds(kOpenTimeoutMs));
    const bool changed = co_await next;
    if (!player) throw std::runtime_error("the output was disposed");
    if (!changed && player->mediaStatus() == status) {
      opening_ = false;
      throw std::runtime_error("the file did not open in time");
    }
  }
  opening_ = false;
}

QCoro::Task<void> PlatformAudioOut::seek(std::int64_t ms) {
  if (player_ != nullptr) player_->setPosition(ms);
  co_return;
}

QCoro::Task<void> PlatformAudioOut::resume() {
  if (player_ != nullptr) player_->play();
  co_return;
}

QCoro::Task<void> PlatformAudioOut::pause() {
  if (player_ != nullptr) player_->pause();
  co_return;
}

QCoro::Task<void> PlatformAudioOut::stop() {
  if (player_ != nullptr) {
    player_->stop();
    player_->setSource(QUrl());
  }
  co_return;
}

void PlatformAudioOut::dispose() {
  if (player_ == nullptr) return;
  player_->disconnect(this);
  output_->setMuted(true);
  // Deleted on a later turn: this may run inside one of the player's own signals, and the
  // backend goes on emitting after it.
  player_->setParent(nullptr);
  output_->setParent(player_);
  player_->deleteLater();
  player_ = nullptr;
  output_ = nullptr;
}

}  // namespace mirelvoss

#include "moc_audio_out.cpp"
