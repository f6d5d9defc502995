#pragma once
// VoiceRecorder: hold to record. It turns the microphone button's pointer presses, moves and
// releases into one take at a time: it asks for the microphone, records into the send folder
// ("voice-<microseconds>.m4a"), samples the level every 100 ms for the meter and the 48-bar
// waveform, lets a slide of 120 px towards the start side cancel, stops at 300 s, throws away
// takes under 600 ms, and hands a finished take to onTake, which then owns its file.
//
//   VoiceRecorder recorder(inputs);
//   recorder.press(pointerId, globalX);       // RecordAsking, then RecordOn
//   recorder.move(pointerId, rtl, globalX);   // arms or disarms cancelling
//   recorder.release(pointerId);              // onTake(...) or a notice
//   recorder.hide();                          // the window went away: the take is dropped
//
// view() is the only thing the composer reads; every change notifies. Event loop only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QString>

#include "app/core/db/folders.h"
#include "app/core/media/voice/record_take.h"
#include "base/clock.h"
#include "base/notifier.h"
#include "base/weak_guard.h"

namespace mirelvoss {

struct RecordIdle {
  friend bool operator==(const RecordIdle&, const RecordIdle&) = default;
};
struct RecordAsking {
  friend bool operator==(const RecordAsking&, const RecordAsking&) = default;
};
struct RecordOn {
  std::int64_t elapsedMs = 0;
  double level = 0.0;  // 0 to 1
  bool cancelArmed = false;
  friend bool operator==(const RecordOn&, const RecordOn&) = default;
};
using RecordView = std::variant<RecordIdle, RecordAsking, RecordOn>;

// A finished take: its length, its file and its 48 bars (none without samples).
struct VoiceTake {
  std::int64_t durationMs = 0;
  QString path{};
  std::optional<std::vector<int>> waveform{};
};

enum class HapticKind { light, selection };

struct VoiceRecorderInputs {
  Microphone* microphone = nullptr;
  std::function<std::unique_ptr<MicTake>()> takes;
  FolderFunction folder;  // the send folder
  Clock* clock = nullptr;
  std::function<void(VoiceTake)> onTake;
  std::function<void(const QString& key, const std::optional<QString>& hint)> onNotice;
  std::function<void()> onMicOff;
  std::function<bool()> haptics;             // whether haptic feedback is wanted
  std::function<void(HapticKind)> haptic{};  // gives it; none where the device has none
};

class VoiceRecorder : public Notifier<RecordView> {
 public:
  static constexpr std::int64_t kShortestMs = 600;
  static constexpr std::int64_t kLongestMs = 300'000;
  static constexpr std::int64_t kSampleMs = 100;
  static constexpr double kCancelSlide = 120.0;
  static constexpr int kBars = 48;

  explicit VoiceRecorder(VoiceRecorderInputs inputs, QObject* parent = nullptr);
  ~VoiceRecorder() override;

  const RecordView& view() const { return value(); }

  void press(int pointer, double x);
  void move(int pointer, bool rtl, double x);
  void release(int pointer);
  void lose(int pointer);
  // Ends any press and drops its take: true when a take was recording.
  bool abort();
  void dispose();
  bool disposed() const { return disposed_; }

  // The application window was hidden (any press is dropped) or shown again.
  void hide();
  void show();

 private:
  struct Press;

  QCoro::Task<bool> open(std::shared_ptr<Press> press);
  void refuse(const std::shared_ptr<Press>& press, MicAccess access, bool failed);
  void sample(const std::shared_ptr<Press>& press, const std::shared_ptr<MicTake>& take);
  void draw(const std::shared_ptr<Press>& press);
  void finish(const std::shared_ptr<Press>& press);
  void drop(const std::shared_ptr<Press>& press);
  void end(const std::shared_ptr<Press>& press);
  void notice(const QString& key, const std::optional<QString>& hint = std::nullopt);
  void publish(RecordView view);
  void tap(HapticKind kind);

  VoiceRecorderInputs in_;
  std::shared_ptr<Press> current_;
  bool hidden_ = false;
  bool disposed_ = false;
  bool micGranted_ = false;
  WeakGuard guard_;
};

// The 48 bars (0..31) of the level samples: the loudest sample of each of 48 equal stretches,
// scaled so that the loudest bar is 31. None without samples.
std::optional<std::vector<int>> toBars(const std::vector<double>& samples);

// "m:ss" of a length in milliseconds (negative counts as 0): 0:05, 12:40.
QString recordClock(std::int64_t ms);

}  // namespace mirelvoss
