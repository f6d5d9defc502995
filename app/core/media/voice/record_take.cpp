/*
 * Runs one recording from start to its file or its removal, on top of an AudioRecorder. A take is
 * used once: a failed start, stop or discard closes it, and from then on level gives 0, stop gives
 * no file and another start throws. stopping_ marks an end that was asked for, so that only other
 * stops complete broken_.
 */
#include "app/core/media/voice/record_take.h"

#include <algorithm>
#include <cmath>

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void takeLog(const QString& text) {
  appLog(logarea::kVoice, text);
}

}  // namespace

QString micAccessName(MicAccess access) {
  switch (access) {
    case MicAccess::granted:
      return QStringLiteral("granted");
    case MicAccess::denied:
      return QStringLiteral("denied");
    case MicAccess::systemOff:
      return QStringLiteral("systemOff");
  }
  return {};
}

MicUnavailable::MicUnavailable(std::optional<MicAccess> access)
    : std::runtime_error(
          ("MicUnavailable(" + (access ? micAccessName(*access) : QStringLiteral("failed")) + ")")
              .toStdString()),
      access_(access) {}

RecordTake::RecordTake(std::unique_ptr<AudioRecorder> recorder) : recorder_(std::move(recorder)) {}

RecordTake::~RecordTake() {
  close();
}

double RecordTake::levelOf(double dbfs) {
  // Catches the minus infinity that stands for silence, and NaN, which clamp would let through.
  // For finite input, -20 dB gives 0.1, and anything above 0 dB is held at 1.
  if (!std::isfinite(dbfs)) return 0.0;
  return std::clamp(std::pow(10.0, dbfs / 20.0), 0.0, 1.0);
}

QCoro::Task<void> RecordTake::start(QString path) {
  if (closed_) throw MicUnavailable(std::nullopt);
  // Subscribed before the recorder starts, so a device that fails during the start is noticed too.
  stops_ = recorder_->stops([this](RecorderStop reason) {
    if (reason != RecorderStop::stopped && !stopping_) broken_.complete();
  });
  try {
    co_await recorder_->start(RecordFormat{}, path);
  } catch (const RecorderError& e) {
    takeLog(QStringLiteral("record: could not start (") + e.code() + QLatin1Char(')'));
    close();
    // The system's access-denied result: the privacy switch, not a broken device.
    const bool refused = e.details().toUpper() == QStringLiteral("0X80070005");
    throw MicUnavailable(refused ? std::optional(MicAccess::systemOff) : std::nullopt);
  }
}

QCoro::Task<double> RecordTake::level() {
  if (closed_) co_return 0.0;
  co_return levelOf(co_await recorder_->amplitudeDb());
}

QCoro::Task<std::optional<QString>> RecordTake::stop() {
  if (closed_) co_return std::nullopt;
  // Set before the wait, so a device failure while stopping does not count as broken.
  stopping_ = true;
  std::optional<QString> path;
  try {
    path = co_await recorder_->stop();
  } catch (const RecorderError& e) {
    takeLog(QStringLiteral("record: could not stop (") + e.code() + QLatin1Char(')'));
    close();
    co_return std::nullopt;
  } catch (...) {
    // Unexpected errors reach the caller, but the take is closed first.
    close();
    throw;
  }
  close();
  co_return path;
}

QCoro::Task<void> RecordTake::discard() {
  if (closed_) co_return;
  stopping_ = true;
  try {
    co_await recorder_->cancel();
  } catch (const RecorderError& e) {
    takeLog(QStringLiteral("record: could not cancel (") + e.code() + QLatin1Char(')'));
  } catch (...) {
  }
  close();
}

// May run repeatedly, as the destructor calls it after any earlier end. Dropping the subscription
// keeps the listener, which holds this, from being called later.
void RecordTake::close() {
  if (closed_) return;
  closed_ = true;
  stops_ = {};
  // The recorder is kept until the take goes: a stop may still be finishing with it.
}

}  // namespace mirelvoss
