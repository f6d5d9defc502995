#pragma once
// Desktop notifications for the signed-in user, and what a click on one does.
//
// Messages: one of the other person that counts as unread raises a toast while the user is
// neither active in this window nor on another device; its text comes from the service's
// notice (the neutral texts when there is none), and "gone" shows nothing. The messages come
// from the store, not from the socket: only what is new to the user (above the chat's read
// marker), and one per chat for all that a sync brings back, so that a sign-in does not ask
// for a notice for every message ever read. A click opens the
// chat; a reply typed into the toast is sent once per click and text, exactly as typed.
//
// Calls: an incoming call rings. With the user active here only the tone plays; otherwise the
// tone and a toast whose buttons answer (camera off) or decline, unless the service says the
// call is gone. A ringing that stops stops the tone and takes the toast back. A click acts only
// on the call it names while that call is here: "answer" only on the call ringing here now
// (any process of the user can deliver a click), otherwise it just brings the window up.
//
//   auto alerts = DesktopAlerts::create(std::move(inputs));   // follows its feeds at once
//   alerts->onCall(store->value());                            // and every later call view
//   ...
//   alerts->dispose();                                          // once; later calls do nothing

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/call/call_tone.h"
#include "app/core/call/call_view.h"
#include "app/core/notify/notice.h"
#include "app/core/notify/toast_notifier.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/drafts.h"
#include "app/platform/window_types.h"
#include "base/subscription.h"

namespace mirelvoss {

class DesktopShell;

class DesktopAlerts : public std::enable_shared_from_this<DesktopAlerts> {
 public:
  template <class T>
  using Feed = std::function<Subscription(std::function<void(const T&)>)>;

  struct Inputs {
    QString myId;
    // Active in this window now.
    std::function<bool()> isActive;
    std::function<QCoro::Task<Notice>(NativeNotice)> notice;
    DesktopShell* shell = nullptr;  // toasts and their clicks
    // Queues a text message; DraftRefused when the outbox will not take it.
    std::function<QCoro::Task<void>(QString chatId, QString text)> sendReply;
    std::function<QCoro::Task<void>()> showWindow;
    std::function<void(QString chatId)> openChat;
    // A reply the outbox refused, so that it is not lost.
    std::function<void(QString chatId, QString text, DraftProblem problem)> replyRefused;
    // The incoming call's ring.
    std::shared_ptr<CallTone> tone;
    // Answers the call (accept) or brings it back, and shows the call page.
    std::function<void(QString callId, bool accept, bool cameraOff)> openCall;
    std::function<void(QString callId)> declineIfRinging;
    std::function<QString()> currentLang;
    Feed<ServerEvent> events;
    Feed<SocketState> states;
    // Messages new to the user (ChatSync::watchFresh).
    Feed<MessageDto> messages;
  };

  static std::shared_ptr<DesktopAlerts> create(Inputs inputs);
  ~DesktopAlerts();

  // Stops following, stops ringing and takes the call's toast back; later answers are
  // dropped. Once.
  void dispose();

  // Every call view, the current one first.
  void onCall(const CallView& view);
  // The call this object rings for, if any.
  const std::optional<QString>& ringingCallId() const { return ringingCallId_; }

  // The reply shown when the service gives no message text.
  static NativeNoticeResponseMessage neutralMessage(const QString& chatId, const QString& messageId,
                                                    const QString& lang);
  // Whether a message of this kind and call outcome counts as unread: never a system message;
  // a call line only when it was missed, cancelled or busy.
  static bool countsForToast(const std::string& kind, const std::optional<std::string>& outcome);
  // The reply shown when the service gives no call text.
  static NativeNoticeResponseCall neutralCall(const QString& callId, const CallView& view,
                                              const QString& lang);

 private:
  explicit DesktopAlerts(Inputs inputs);
  void follow();
  bool away() const;
  void onEvent(const ServerEvent& event);
  void onActivation(const ToastActivation& activation);
  QCoro::Task<void> onMessage(MessageDto message);
  QCoro::Task<void> reply(QString chatId, QString messageId, QString text);
  QCoro::Task<void> open(QString chatId);
  QCoro::Task<void> answer(QString callId);
  QCoro::Task<void> showCall(QString callId);
  QCoro::Task<void> startRinging(QString callId, CallView view);
  void stopRinging(const QString& callId);
  // The call of the current view while it is not over.
  std::optional<QString> callHere() const;

  Inputs in_;
  ToastNotifier notifier_;
  bool activeElsewhere_ = false;
  bool disposed_ = false;
  std::optional<QString> ringingCallId_;
  bool tonePlaying_ = false;
  CallView call_;
  std::set<QString> handledReplies_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace mirelvoss
