/*
 * Turns mouse events on the send button into calls on a VoiceRecorder and mirrors the recorder's
 * view in the composer's row. The event filter passes press, move and release on without consuming
 * them. The recorder answers through what recorder() sets up: a changed view goes to shown(),
 * which swaps the field for the bar, and a finished take goes to recorded(), which checks it and
 * hands it to the outbox. Without a provider scope no recorder is made and a press stays a plain
 * click.
 */
#include "app/features/chat/composer/composer_voice.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/send/media_send.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chat/composer/composer_buttons.h"
#include "app/features/chat/voice/record_bar.h"
#include "app/features/chat/voice/voice_providers.h"
#include "app/features/common/toast.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {

namespace {

void voiceSendLog(const QString& text) {
  appLog(logarea::kVoice, text);
}

constexpr int kPointer = 0;  // the mouse: one pointer

}  // namespace

ComposerVoice::ComposerVoice(ComposerVoiceParts parts)
    : QObject(parts.composer), parts_(std::move(parts)) {
  parts_.send->installEventFilter(this);
  bar_ = new RecordBar(parts_.composer);
  bar_->hide();
  grow_.setDuration(kGrowMs);
  grow_.setEasingCurve(QEasingCurve::Linear);
  connect(&grow_, &QVariantAnimation::valueChanged, this, [this](const QVariant& scale) {
    if (auto* send = qobject_cast<ComposerButton*>(parts_.send)) send->setScale(scale.toDouble());
  });
  const int at = parts_.row->indexOf(parts_.field);
  // Directly after the field and with stretch 1, so the bar takes the free width where the field
  // stood.
  parts_.row->insertWidget(at + 1, bar_, 1, Qt::AlignBottom);
}

ComposerVoice::~ComposerVoice() {
  // The subscription goes first, so a change reported while the recorder is being disposed no
  // longer reaches shown().
  watch_ = {};
  if (recorder_) recorder_->dispose();
}

bool ComposerVoice::recording() const {
  return recorder_ && std::holds_alternative<RecordOn>(recorder_->view());
}

VoiceRecorder* ComposerVoice::recorder() {
  if (recorder_) return recorder_.get();
  ProviderContainer* c = ProviderScope::of(parts_.composer);
  // Nothing is cached in this case, so a later press tries again.
  if (c == nullptr) return nullptr;
  // The notice callbacks hold a QPointer, since they may run when the composer is already gone.
  QPointer<QWidget> composer(parts_.composer);
  VoiceRecorderInputs in;
  in.microphone = c->read(microphoneProvider);
  in.takes = c->read(micTakesProvider);
  in.folder = c->read(sendFolderProvider);
  in.clock = c->read(storeClockProvider);
  in.onTake = [this](VoiceTake take) { detached(recorded(std::move(take)), voiceSendLog); };
  in.onNotice = [composer](const QString& key, const std::optional<QString>& hint) {
    if (!composer) return;
    const QLocale l = composer->locale();
    toast(composer, hint ? t(l, key) + QStringLiteral(". ") + t(l, *hint) : t(l, key));
  };
  Microphone* mic = in.microphone;
  in.onMicOff = [composer, mic] {
    if (composer) detached(showMicOff(composer, mic), voiceSendLog);
  };
  // The desktop has no haptic feedback to give.
  in.haptics = [] { return true; };
  recorder_ = std::make_unique<VoiceRecorder>(std::move(in));
  watch_ = recorder_->listen([this](const RecordView&) { shown(); });
  VoiceRecorder* recorder = recorder_.get();
  // hiding_ is declared after recorder_ and so destroyed before it; the raw pointer in both
  // callbacks stays valid as long as they can run.
  hiding_ = std::make_unique<HideWatch>(
      *c, [recorder] { recorder->hide(); }, [recorder] { recorder->show(); });
  return recorder_.get();
}

void ComposerVoice::shown() {
  const RecordView& view = recorder_->view();
  const auto* on = std::get_if<RecordOn>(&view);
  if (on != nullptr) bar_->set(on->elapsedMs, on->level, on->cancelArmed);
  const bool recording = on != nullptr;
  // Level and time updates end here: only a start or an end of recording swaps the widgets and
  // restarts the animation. isVisibleTo() asks relative to the composer, so the answer holds while
  // the composer itself is hidden.
  if (recording == bar_->isVisibleTo(parts_.composer)) return;
  // The field stays alive (its text and focus survive); the bar stands in its place.
  parts_.field->setVisible(!recording);
  parts_.attach->setVisible(!recording);
  bar_->setVisible(recording);
  // The send button grows while recording.
  auto* send = qobject_cast<ComposerButton*>(parts_.send);
  if (send == nullptr) return;
  grow_.stop();
  // Starts from the present scale, so a quick release does not jump: let go 60 ms into the first
  // growth, the button shrinks from about 1.125 back to 1.0.
  grow_.setStartValue(send->scale());
  grow_.setEndValue(recording ? kRecordingScale : 1.0);
  grow_.start();
}

bool ComposerVoice::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parts_.send) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // The comparison is exact: a left press while the right button is held too starts nothing.
      if (e->buttons() != Qt::LeftButton || !parts_.hooks.microphoneMode()) break;
      VoiceRecorder* r = recorder();
      if (r == nullptr) break;
      pressing_ = true;
      // Press and move both pass the global x, so their difference does not depend on where the
      // button lies in the window.
      r->press(kPointer, e->globalPosition().x());
      break;
    }
    case QEvent::MouseMove:
      if (recorder_) {
        const auto* e = static_cast<QMouseEvent*>(event);
        const bool rtl = parts_.field->layoutDirection() == Qt::RightToLeft;
        recorder_->move(kPointer, rtl, e->globalPosition().x());
      }
      break;
    case QEvent::MouseButtonRelease:
      if (recorder_) recorder_->release(kPointer);
      // After the button's click of the same gesture, so a real press never shows the hint.
      QTimer::singleShot(0, this, [this] { pressing_ = false; });
      break;
    case QEvent::Hide:
      // A hidden button may never see its release, so the pointer is given up here, and pressing_
      // falls at once because no click has to be waited for.
      if (recorder_) recorder_->lose(kPointer);
      pressing_ = false;
      break;
    default:
      break;
  }
  return false;
}

QCoro::Task<void> ComposerVoice::recorded(VoiceTake take) {
  QPointer<QWidget> composer(parts_.composer);
  const QString path = take.path;
  // The take's file goes in every case; the store has its own copy by then.
  struct Remove {
    QString path;
    // The object lives in the coroutine's frame, so this runs at each co_return and not before the
    // awaited outbox has finished with the file.
    ~Remove() {
      if (QFileInfo::exists(path)) QFile::remove(path);
    }
  } remove{path};
  ProviderContainer* c = composer ? ProviderScope::of(composer) : nullptr;
  const VoiceOutbox outbox = c != nullptr ? c->read(voiceOutboxProvider) : VoiceOutbox();
  if (!outbox) co_return;
  const QLocale l = composer->locale();
  const qint64 size = QFileInfo(path).size();
  // Both limits are inclusive: a take of 302000 ms passes, one of 302001 ms is refused.
  if (size > kMostBytes || take.durationMs > kLongestMs) {
    toast(composer, t(l, "media.tooLarge"));
    co_return;
  }
  // A file that does not exist also reports size 0 and ends here.
  if (size == 0) {
    toast(composer, t(l, "media.notAllowed"));
    co_return;
  }
  VoiceDraft draft{.path = path, .durationMs = take.durationMs, .replyTo = parts_.hooks.replyTo()};
  if (take.waveform)
    draft.waveform = std::vector<std::int64_t>(take.waveform->begin(), take.waveform->end());
  try {
    co_await outbox(parts_.hooks.chatId().toStdString(), std::move(draft));
  } catch (...) {
    voiceSendLog(QStringLiteral("send: ") +
                 QString::fromStdString(errorTypeName(std::current_exception())));
    if (composer) toast(composer, t(l, "media.sendFailed"));
    co_return;
  }
  // This object is the composer's child, so the composer's pointer tells whether parts_ may still
  // be read after the wait.
  if (composer) parts_.hooks.fileSent();
}

}  // namespace mirelvoss

#include "moc_composer_voice.cpp"
