#pragma once
// The composer's microphone: holding the send button in microphone mode records a voice
// message (VoiceRecorder), the record bar stands in the text field meanwhile, and a finished
// take is checked and queued in the chat, then its file deleted whatever happened.
//
//   voice_ = new ComposerVoice({.composer = this, .send = send_, .field = field_,
//                               .attach = attach_, .row = row, .hooks = hooks});
//   if (!voice_->pressing()) toast(...);   // a tap, not a hold

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include "app/core/media/voice/voice_recorder.h"

class QAbstractButton;
class QBoxLayout;

namespace mirelvoss {

class HideWatch;
class RecordBar;

struct ComposerVoiceHooks {
  std::function<QString()> chatId;
  std::function<bool()> microphoneMode;
  std::function<std::optional<std::string>()> replyTo;  // the reply's server id, if any
  std::function<void()> fileSent;                       // clears a reply target
};

struct ComposerVoiceParts {
  QWidget* composer = nullptr;
  QAbstractButton* send = nullptr;
  QWidget* field = nullptr;
  QWidget* attach = nullptr;
  QBoxLayout* row = nullptr;
  ComposerVoiceHooks hooks;
};

class ComposerVoice : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMostBytes = 12'582'912;
  static constexpr double kRecordingScale = 1.25;
  static constexpr int kGrowMs = 120;
  static constexpr std::int64_t kLongestMs = 302'000;

  explicit ComposerVoice(ComposerVoiceParts parts);
  ~ComposerVoice() override;

  // A primary-button press on the send button is under way.
  bool pressing() const { return pressing_; }
  bool recording() const;
  RecordBar* bar() const { return bar_; }
  // Made on first use, once the composer has its provider scope.
  VoiceRecorder* recorder();
  // Checks a finished take and queues it in the chat; deletes its file in every case.
  QCoro::Task<void> recorded(VoiceTake take);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void shown();

  ComposerVoiceParts parts_;
  std::unique_ptr<VoiceRecorder> recorder_;
  std::unique_ptr<HideWatch> hiding_;
  Subscription watch_;
  RecordBar* bar_ = nullptr;
  QVariantAnimation grow_;
  bool pressing_ = false;
};

}  // namespace mirelvoss
