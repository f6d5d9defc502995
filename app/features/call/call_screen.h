#pragma once
// The full-window screen of a running call (every phase but a ringing incoming call): the
// other person's picture or face, the name and status line with its clock, notes on their
// microphone, a hold and the translation, the AI notice, the live captions, the row of call
// controls and the draggable self view. It draws the CallView it is given and calls the
// store's commands; it keeps only a one-second ticker and a few display flags.
//
//   auto* screen = new CallScreen(parts, page);
//   screen->setInputs({.view = store->value(), .name = name, .online = online,
//                      .chat = [] { ... }});   // again on every new view

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/core/call/call_store.h"
#include "app/features/call/ai_voice_explainer.h"
#include "app/features/call/call_devices.h"
#include "app/features/call/video_view.h"
#include "app/features/chat/format/format.h"
#include "app/features/common/in_view.h"
#include "base/clock.h"
#include "base/subscription.h"

class QLabel;
class QVBoxLayout;

namespace mirelvoss {

class CallCaptions;
class CallControl;
class CallFace;
class CallNoticeView;
class SelfView;

// What the screen works with, given once.
struct CallScreenParts {
  std::shared_ptr<CallStore> store;
  Clock* clock = nullptr;
  std::string me;                                // the signed-in user's id; empty when unknown
  bool desktop = true;                           // the devices button; a phone has the flip button
  std::shared_ptr<LifecycleNotifier> lifecycle;  // null: always in the foreground
  std::shared_ptr<CallDevices> devices;
  VideoFrames frames;
  AiVoiceExplainer explainer;
  std::function<void(const QString& location)> open;  // an in-app location on top
};

// What the call page gives on every change.
struct CallScreenInputs {
  std::optional<CallView> view;  // none while the page waits for a call
  QString name;                  // the other person's shown name
  bool lockScreen = false;
  bool online = false;
  std::function<void()> chat;
};

// The status line: what it shows, what it says to screen readers, and the green dot.
struct CallStatus {
  QString shown;
  QString spoken;
  bool dot = false;
};
CallStatus callStatus(const TextLookup& lookup, const CallView& view, bool online,
                      std::int64_t elapsedMs);

class CallScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFace = 128;
  static constexpr int kControl = 56;
  static constexpr int kControlsWidth = 520;
  static constexpr int kMiddleWidth = 640;

  explicit CallScreen(CallScreenParts parts, QWidget* parent = nullptr);
  ~CallScreen() override;

  void setInputs(CallScreenInputs inputs);
  const CallScreenInputs& inputs() const { return inputs_; }
  // Whether the one-second ticker runs.
  bool ticking() const { return ticker_.isActive(); }
  SelfView* selfView() const { return selfView_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void clockStep();
  void placeBackground();
  void refreshNotice(const CallView& view, const QString& peer, bool shown);
  bool noticeVisible() const;

  CallScreenParts parts_;
  CallScreenInputs inputs_;
  TimerHandle ticker_;
  std::optional<std::int64_t> frozenMs_;
  bool explained_ = false;
  bool foreground_ = true;
  bool inFront_ = true;
  Subscription lifecycleWatch_;
  QPointer<QWidget> drawnIn_;  // the window whose redraws are watched

  VideoView* remote_;
  QWidget* shadeTop_;
  QWidget* shadeBottom_;
  CallFace* face_;
  QLabel* theirCameraOff_;
  QWidget* main_;
  CallControl* minimize_;
  QLabel* name_;
  QWidget* statusRow_;
  QWidget* statusDot_;
  QLabel* status_;
  QWidget* theirMic_;
  QLabel* theirMicText_;
  QLabel* held_;
  QLabel* aiVoice_;
  QLabel* tnote_;
  QWidget* network_;
  CallControl* devicesButton_;
  CallControl* flip_;
  QVBoxLayout* middle_;
  QPointer<CallNoticeView> notice_;
  QString noticeKey_;
  CallCaptions* captions_;
  CallControl* mic_;
  CallControl* camera_;
  CallControl* translate_;
  CallControl* chat_;
  CallControl* end_;
  SelfView* selfView_;
  QWidget* waiting_;
};

}  // namespace mirelvoss
