/*
 * Each press lives in one shared Press, and current_ holds the one in force; coroutines and
 * callbacks compare theirs with it, so work left over from an ended press drops out. press()
 * starts open(), which waits for access, the folder and the device, and only then attaches the
 * take, the length cap and the sampling timer. finish() keeps a take and drop() discards it, and
 * both go through end() first, which stops the timers and returns the view to idle. After a
 * suspension the guard's watch is tested before any member is touched, since the recorder may have
 * been destroyed meanwhile.
 */
#include "app/core/media/voice/voice_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QDir>
#include <QFile>

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void recorderLog(const QString& text) {
  appLog(logarea::kVoice, text);
}

QString failureType(const std::exception_ptr& error) {
  return QString::fromStdString(errorTypeName(error));
}

// Dropping and discarding never wait for the device; their own failures are logged inside.
void discardLater(std::shared_ptr<MicTake> take) {
  // The take is a coroutine argument, not a capture: the coroutine's frame then owns it until
  // discard() ends, while captures would die with the temporary lambda at the first suspension.
  detached([](std::shared_ptr<MicTake> t) -> QCoro::Task<void> { co_await t->discard(); }(
                                              std::move(take)),
           recorderLog);
}

QString takeName() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QStringLiteral("voice-%1.m4a").arg(micros);
}

}  // namespace

// The state of one hold. It can outlive its time as current_, because open() and the release
// callbacks keep it. take stays null until the device has started, which is how release() tells an
// early release from a recording.
struct VoiceRecorder::Press {
  int pointer = 0;
  double startX = 0;
  bool cancelArmed = false;
  std::shared_ptr<MicTake> take;
  std::int64_t startedAt = 0;
  // Set by lose() and abort(), so that answers arriving later for this press raise no notice.
  bool aborted = false;
  // Whether access was there before this press asked for it; release() picks its hint by this.
  SharedFuture<bool> knownBefore;
  SharedFuture<bool> opened = SharedFuture<bool>::ready(false);
  std::vector<double> samples;
  TimerHandle cap;
  TimerHandle sampling;
};

VoiceRecorder::VoiceRecorder(VoiceRecorderInputs inputs, QObject* parent)
    : Notifier<RecordView>(RecordIdle{}, parent), in_(std::move(inputs)) {}

VoiceRecorder::~VoiceRecorder() {
  dispose();
}

void VoiceRecorder::publish(RecordView view) {
  if (disposed_) return;
  set(std::move(view));
}

void VoiceRecorder::notice(const QString& key, const std::optional<QString>& hint) {
  if (in_.onNotice) in_.onNotice(key, hint);
}

void VoiceRecorder::tap(HapticKind kind) {
  if (in_.haptics && in_.haptics() && in_.haptic) in_.haptic(kind);
}

// The flag outlasts the abort: a press begun while hidden may still ask for access, but open()
// ends it before creating a take.
void VoiceRecorder::hide() {
  hidden_ = true;
  abort();
}

void VoiceRecorder::show() {
  hidden_ = false;
}

void VoiceRecorder::press(int pointer, double x) {
  if (current_ || disposed_) return;
  auto p = std::make_shared<Press>();
  p->pointer = pointer;
  p->startX = x;
  // Must be set before open() starts, which compares its press with current_ and may get that far
  // without suspending.
  current_ = p;
  if (micGranted_) {
    p->knownBefore = SharedFuture<bool>::ready(true);
  } else {
    // Asked before open() calls request(), because a grant given there would make access look as
    // if it had been there all along.
    p->knownBefore = share([](Microphone* mic) -> QCoro::Task<bool> {
      try {
        co_return mic != nullptr&& co_await mic->allowed();
      } catch (...) {
        co_return false;
      }
    }(in_.microphone));
  }
  // Published before open() runs, so that it cannot overwrite a view that open() publishes
  // straight away.
  publish(RecordAsking{});
  p->opened = share(open(p));
}

// The result tells release() whether access was gained, not whether recording began: it is true
// even if the press ended meanwhile, and false after a refusal or a failed start.
QCoro::Task<bool> VoiceRecorder::open(std::shared_ptr<Press> p) {
  const WeakGuard::Watch alive = guard_.watch();
  MicAccess access = MicAccess::granted;
  if (!micGranted_) {
    try {
      // Caught just below, so having no microphone is logged and treated as denied, like a request
      // that fails.
      if (in_.microphone == nullptr) throw std::runtime_error("no microphone");
      access = co_await in_.microphone->request();
    } catch (...) {
      recorderLog(QStringLiteral("microphone: ") + failureType(std::current_exception()));
      access = MicAccess::denied;
    }
    if (!alive) co_return false;
  }
  if (access != MicAccess::granted) {
    refuse(p, access, false);
    co_return false;
  }
  // Later presses skip the request and count access as known beforehand.
  micGranted_ = true;
  if (current_ != p || hidden_ || disposed_) {
    if (current_ == p) end(p);
    co_return true;
  }
  std::shared_ptr<MicTake> take;
  try {
    take = std::shared_ptr<MicTake>(in_.takes());
    const QString folder = co_await in_.folder();
    if (!alive) {
      discardLater(take);
      co_return false;
    }
    co_await take->start(QDir(folder).filePath(takeName()));
  } catch (const MicUnavailable& e) {
    if (!alive) co_return false;
    // An exception that carries an access state is reported as that refusal; one without it counts
    // as a device failure and gets the failure notice.
    refuse(p, e.access().value_or(MicAccess::denied), !e.access().has_value());
    co_return false;
  } catch (...) {
    if (!alive) co_return false;
    recorderLog(QStringLiteral("record: ") + failureType(std::current_exception()));
    if (take) discardLater(take);
    refuse(p, MicAccess::denied, true);
    co_return false;
  }
  if (!alive) {
    discardLater(take);
    co_return true;
  }
  // The press may have ended while the device was starting. A take kept now would go on recording
  // with no release left to stop it.
  if (current_ != p || hidden_ || disposed_) {
    discardLater(take);
    if (current_ == p) end(p);
    co_return true;
  }
  p->take = take;
  // Time counts from here, not from the pointer going down, so waiting for permission does not
  // lengthen the take.
  p->startedAt = in_.clock->nowMs();
  tap(HapticKind::light);
  // The press owns the timers, so strong pointers in their callbacks would keep press and take
  // alive in a cycle until end() clears them.
  const std::weak_ptr<Press> weak = p;
  const std::weak_ptr<MicTake> weakTake = take;
  take->broken().onFinished([this, alive = guard_.watch(), weak, weakTake] {
    const std::shared_ptr<Press> press = weak.lock();
    const std::shared_ptr<MicTake> t = weakTake.lock();
    if (!alive || !press || !t || current_ != press || press->take != t) return;
    drop(press);
    notice(QStringLiteral("voice.micFailed"));
  });
  // At the limit the take is kept as if released; the real release then finds no current press and
  // does nothing.
  p->cap = in_.clock->singleShot(kLongestMs, [this, weak] {
    if (std::shared_ptr<Press> press = weak.lock()) finish(press);
  });
  p->sampling = in_.clock->periodic(kSampleMs, [this, weak, weakTake] {
    const std::shared_ptr<Press> press = weak.lock();
    const std::shared_ptr<MicTake> t = weakTake.lock();
    if (press && t) sample(press, t);
  });
  draw(p);
  co_return true;
}

// Stays silent if the press was aborted or a newer one is in force. A press that was merely
// released still gets its notice, since then current_ is empty and aborted unset.
void VoiceRecorder::refuse(const std::shared_ptr<Press>& p, MicAccess access, bool failed) {
  const bool another = current_ && current_ != p;
  end(p);
  if (p->aborted || another) return;
  if (access == MicAccess::systemOff) {
    if (in_.onMicOff) in_.onMicOff();
  } else if (failed) {
    notice(QStringLiteral("voice.micFailed"));
  } else {
    notice(QStringLiteral("voice.micNeeded"), QStringLiteral("native.voice.micNeededHint"));
  }
}

void VoiceRecorder::sample(const std::shared_ptr<Press>& p, const std::shared_ptr<MicTake>& take) {
  detached(
      [](VoiceRecorder* self, WeakGuard::Watch alive, std::shared_ptr<Press> press,
         std::shared_ptr<MicTake> t) -> QCoro::Task<void> {
        double level = 0.0;
        try {
          level = co_await t->level();
        } catch (...) {
          // A failed reading counts as silence instead of being skipped, so the samples still
          // stand for equal steps of time when toBars() divides them.
          level = 0.0;
        }
        if (!alive || self->current_ != press || press->take != t) co_return;
        press->samples.push_back(level);
        self->draw(press);
      }(this, guard_.watch(), p, take),
      recorderLog);
}

void VoiceRecorder::draw(const std::shared_ptr<Press>& p) {
  // Without a take the view stays at asking. A slide made by then is not lost: the first draw from
  // open() shows cancelArmed as it stands.
  if (current_ != p || !p->take) return;
  publish(RecordOn{.elapsedMs = in_.clock->nowMs() - p->startedAt,
                   .level = p->samples.empty() ? 0.0 : p->samples.back(),
                   .cancelArmed = p->cancelArmed});
}

void VoiceRecorder::move(int pointer, bool rtl, double x) {
  const std::shared_ptr<Press> p = current_;
  if (!p || p->pointer != pointer) return;
  // Positive distance means towards the start side. Left to right, 500 to 380 gives 120 and arms;
  // right to left, 100 to 220 gives -120, negated to 120. Sliding back below the limit disarms.
  double distance = p->startX - x;
  if (rtl) distance = -distance;
  const bool armed = distance >= kCancelSlide;  // false for a non-number
  if (armed == p->cancelArmed) return;
  p->cancelArmed = armed;
  if (armed) tap(HapticKind::selection);
  draw(p);
}

void VoiceRecorder::release(int pointer) {
  const std::shared_ptr<Press> p = current_;
  if (!p || p->pointer != pointer) return;
  if (!p->take) {
    // Ending the press first makes a still waiting open() find that it is no longer current and
    // discard whatever it started.
    end(p);
    p->knownBefore.onFinished([this, alive = guard_.watch(), p] {
      if (!alive) return;
      const bool known = !p->knownBefore.hasError() && p->knownBefore.result();
      if (known) {
        if (!p->aborted) notice(QStringLiteral("voice.holdToRecord"));
        return;
      }
      p->opened.onFinished([this, alive, p] {
        if (!alive) return;
        const bool opened = !p->opened.hasError() && p->opened.result();
        // Access was granted just now: this press only asked; the next one records.
        if (opened && !p->aborted) notice(QStringLiteral("voice.holdNow"));
      });
    });
    return;
  }
  if (p->cancelArmed) {
    drop(p);
  } else {
    finish(p);
  }
}

// The pointer was taken away without a release: nothing is kept, however long the take, and
// nothing is said.
void VoiceRecorder::lose(int pointer) {
  const std::shared_ptr<Press> p = current_;
  if (!p || p->pointer != pointer) return;
  p->aborted = true;
  drop(p);
}

bool VoiceRecorder::abort() {
  const std::shared_ptr<Press> p = current_;
  if (!p) return false;
  // Read before drop(), which empties take.
  const bool recording = p->take != nullptr;
  p->aborted = true;
  drop(p);
  return recording;
}

void VoiceRecorder::finish(const std::shared_ptr<Press>& p) {
  end(p);
  std::shared_ptr<MicTake> take = std::move(p->take);
  p->take.reset();
  if (!take) return;
  const std::int64_t length = in_.clock->nowMs() - p->startedAt;
  // 599 ms is thrown away with a hint, 600 ms is kept.
  if (length < kShortestMs) {
    discardLater(std::move(take));
    notice(QStringLiteral("voice.holdToRecord"));
    return;
  }
  std::optional<std::vector<int>> waveform = toBars(p->samples);
  detached(
      [](VoiceRecorder* self, WeakGuard::Watch alive, std::shared_ptr<MicTake> t,
         std::int64_t length, std::optional<std::vector<int>> bars) -> QCoro::Task<void> {
        const std::optional<QString> path = co_await t->stop();
        if (!path) co_return;
        // alive comes first, because self may no longer exist once stop() returns.
        if (!alive || self->disposed_ || !self->in_.onTake) {
          QFile::remove(*path);  // nobody takes it any more
          co_return;
        }
        self->in_.onTake(VoiceTake{.durationMs = length, .path = *path, .waveform = bars});
      }(this, guard_.watch(), std::move(take), length, std::move(waveform)),
      recorderLog);
}

void VoiceRecorder::drop(const std::shared_ptr<Press>& p) {
  end(p);
  std::shared_ptr<MicTake> take = std::move(p->take);
  p->take.reset();
  if (take) discardLater(std::move(take));
}

// Pass a pointer of your own, never current_ itself: the reset below would empty such a reference
// while finish() and drop() still need the press.
void VoiceRecorder::end(const std::shared_ptr<Press>& p) {
  p->cap = {};
  p->sampling = {};
  if (current_ == p) {
    current_.reset();
    publish(RecordIdle{});
  }
}

void VoiceRecorder::dispose() {
  if (disposed_) return;
  // Must come before the flag is set, as publish() is silent afterwards and the view would never
  // return to idle.
  abort();
  disposed_ = true;
}

std::optional<std::vector<int>> toBars(const std::vector<double>& samples) {
  const auto n = static_cast<std::int64_t>(samples.size());
  if (n == 0) return std::nullopt;
  constexpr int bars = VoiceRecorder::kBars;
  std::vector<double> values(bars, 0.0);
  for (int i = 0; i < bars; ++i) {
    const std::int64_t start = i * n / bars;
    // At least one sample per bar, so short takes repeat samples: with 10 samples, bars 0 to 4 all
    // read sample 0 and bar 5 starts at sample 1. With 96 samples each bar covers two.
    const std::int64_t end = std::min(std::max(start + 1, (i + 1) * n / bars), n);
    double most = samples[static_cast<std::size_t>(start)];
    for (std::int64_t j = start; j < end; ++j) {
      most = std::max(most, samples[static_cast<std::size_t>(j)]);
    }
    values[static_cast<std::size_t>(i)] = most;
  }
  const double peak = *std::max_element(values.begin(), values.end());
  std::vector<int> out(bars, 0);
  // Pure silence leaves all bars at 0 and avoids dividing by zero. Otherwise, with a peak of 0.5,
  // a value of 0.25 gives 15.5, rounded to 16.
  if (peak > 0) {
    for (int i = 0; i < bars; ++i) {
      out[static_cast<std::size_t>(i)] =
          static_cast<int>(std::lround(values[static_cast<std::size_t>(i)] / peak * 31.0));
    }
  }
  return out;
}

QString recordClock(std::int64_t ms) {
  // Part seconds are cut off and minutes run on past the hour: 65,999 ms gives 1:05, 3,600,000 ms
  // gives 60:00.
  const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace mirelvoss
