/*
 * Adapts Playbin to the AudioOut interface: its signals are passed on, a failure as its kind
 * alone. Only open waits for the player; the other operations call it and complete without
 * suspending.
 */
#include "app/core/media/voice/audio_out.h"

#include <stdexcept>

#include <QUrl>

namespace mirelvoss {

PlatformAudioOut::PlatformAudioOut(QObject* parent) : AudioOut(parent) {
  connect(&bin_, &Playbin::positions, this, &AudioOut::positions);
  connect(&bin_, &Playbin::durations, this, &AudioOut::durations);
  connect(&bin_, &Playbin::completions, this, &AudioOut::completions);
  connect(&bin_, &Playbin::failures, this,
          [this](const PlaybinError& error) { emit failures(error.kind); });
}

QCoro::Task<void> PlatformAudioOut::open(QString path) {
  try {
    co_await bin_.open(QUrl::fromLocalFile(path), {.audio = true});
  } catch (const PlaybinFailed&) {
    // Callers get the runtime_error that the interface promises and need not know Playbin's own
    // type. Other exceptions pass through unchanged.
    throw std::runtime_error("the file does not play");
  }
}

QCoro::Task<void> PlatformAudioOut::seek(std::int64_t ms) {
  bin_.seek(ms);
  co_return;
}

QCoro::Task<void> PlatformAudioOut::resume() {
  bin_.play();
  co_return;
}

QCoro::Task<void> PlatformAudioOut::pause() {
  bin_.pause();
  co_return;
}

QCoro::Task<void> PlatformAudioOut::stop() {
  bin_.stop();
  co_return;
}

void PlatformAudioOut::dispose() {
  bin_.dispose();
}

}  // namespace mirelvoss

#include "moc_audio_out.cpp"
