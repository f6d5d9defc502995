#pragma once
// The page at "/call": the incoming screen while the current call rings here, the call screen
// otherwise. It keeps showing the last live view while the call ends, closes itself once the
// call is minimized or idle, and, when opened for a call id (a call accepted from outside that
// may reach the store later), waits up to 55 s for it before closing. At most one call page
// exists or is being opened at a time.
//
//   CallPage::open(widget);                                   // no-op while one exists
//   openCallWith(*store, router, /*accept=*/true, callId);    // a notification's answer
//
// On the desktop a location "/call?lock=<id>" shows the same page as "/call" with that id:
// there is no lock screen to show it over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/call/call_store.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class CallScreen;
class ChatLive;
class IncomingScreen;
class Router;

class CallPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::int64_t kWaitMs = 55'000;

  // callId: the call the page was opened for, none without one; lockScreen: the location
  // named a call shown over a phone's lock screen.
  CallPage(ProviderContainer& container, std::optional<QString> callId, bool lockScreen,
           QWidget* parent = nullptr);
  ~CallPage() override;

  // Pushes "/call" on the context's router, without a call id.
  static void open(const QWidget* context);
  // Pushes "/call" with the call id as the navigation's extra value, unless a call page
  // exists or one is being opened.
  static void openWith(Router& router, std::optional<QString> callId);
  // The call pages of the application of that service container that exist now, and whether
  // one is being opened (from a push of "/call" until the next turn of the event loop or until
  // its page exists).
  static int count(const ProviderContainer* container);
  static bool opening(const ProviderContainer* container);

  const std::optional<QString>& callId() const { return callId_; }
  bool lockScreen() const { return lockScreen_; }
  // Whether the page has started closing itself.
  bool closing() const { return closing_; }
  // Whether it still waits for the call it was opened for.
  bool waiting() const;
  // What it shows: the call screen or the incoming screen; null before the first build.
  CallScreen* callScreen() const { return callScreen_; }
  IncomingScreen* incomingScreen() const { return incoming_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void followChat(const std::optional<std::string>& chatId);
  void showCall(const std::optional<CallView>& shown, const QString& name, bool online);
  void back();
  void closePage();
  void openChat(std::optional<std::string> chatId);
  std::shared_ptr<CallStore> store() const;

  ProviderContainer& container_;
  std::optional<QString> callId_;
  bool lockScreen_;
  bool closing_ = false;
  bool seen_ = false;
  std::optional<CallView> lastLive_;
  TimerHandle wait_;
  std::optional<std::string> chatId_;
  std::shared_ptr<ChatLive> live_;
  Subscription storeWatch_;
  Subscription summaryWatch_;
  Subscription liveWatch_;
  Subscription liveChanges_;
  CallScreen* callScreen_ = nullptr;
  IncomingScreen* incoming_ = nullptr;
};

// The one way in from outside (a call notification): with accept, answers the call (turning
// the camera off with cameraOff); otherwise brings the call back when it is the current one.
// Then opens the call page, with the call id only for an accepted call, so that only that
// page waits for a call that has not reached the store yet.
void openCallWith(CallStore& store, Router& router, bool accept, const std::string& callId,
                  bool cameraOff = false);

}  // namespace mirelvoss
