/*
 * Joins service events, new messages, socket states, toast clicks and the call views given to
 * onCall into toasts, a ring tone and the actions behind a click. Callbacks look at disposed_
 * first, and longer work runs in coroutines that nobody awaits. State may change during each wait,
 * so the member coroutines hold the object through shared_from_this and look again at disposed_,
 * ringingCallId_ or away() before they go on to a toast or a window action. onCall and dispose
 * change ringingCallId_ before they start or stop anything, which is how a startRinging still
 * waiting learns that it is late.
 */
#include "app/core/notify/desktop_alerts.h"

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/sync/sync_reads.h"
#include "app/platform/app_platform.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void logNotify(const QString& text) {
  appLog(logarea::kNotify, text);
}

// Call it inside a catch block: elsewhere there is no current exception to name.
QString errorType() {
  return QString::fromStdString(errorTypeName(std::current_exception()));
}

// Work of a click or an event that nobody awaits; its own steps log what fails.
void runAlone(QCoro::Task<void> task) {
  detached(std::move(task), [](const QString& message) {
    logNotify(QStringLiteral("a toast step failed (%1)").arg(message));
  });
}

// Both hold what they use, as they may outlive the alerts (a stop while disposing).
QCoro::Task<void> closeCallToast(ToastNotifier notifier, QString callId) {
  try {
    const QString tag = callTag(callId);
    co_await notifier.close(tag);
  } catch (...) {
    logNotify(QStringLiteral("a call toast could not be taken back (%1)").arg(errorType()));
  }
}

QCoro::Task<void> stopTone(std::shared_ptr<CallTone> tone) {
  co_await tone->stop();
}

}  // namespace

std::shared_ptr<DesktopAlerts> DesktopAlerts::create(Inputs inputs) {
  // Two steps, because weak_from_this is empty until a shared_ptr owns the object; following from
  // the constructor would give callbacks that can never lock.
  std::shared_ptr<DesktopAlerts> alerts(new DesktopAlerts(std::move(inputs)));
  alerts->follow();
  return alerts;
}

// The shell must not be null, as it is dereferenced here. notifier_ reads in_, so in_ has to stay
// declared before it in the class.
DesktopAlerts::DesktopAlerts(Inputs inputs) : in_(std::move(inputs)), notifier_(*in_.shell) {}

DesktopAlerts::~DesktopAlerts() {
  // dispose can run from here because stopRinging hands copies to free functions; shared_from_this
  // would throw in a destructor.
  dispose();
}

void DesktopAlerts::follow() {
  // The callbacks hold a weak pointer, so a feed that keeps its callback does not keep the alerts
  // alive.
  std::weak_ptr<DesktopAlerts> weak = weak_from_this();
  if (in_.events) {
    subscriptions_.push_back(in_.events([weak](const ServerEvent& event) {
      if (auto self = weak.lock()) self->onEvent(event);
    }));
  }
  if (in_.messages) {
    subscriptions_.push_back(in_.messages([weak](const MessageDto& message) {
      auto self = weak.lock();
      if (self && !self->disposed_) runAlone(self->onMessage(message));
    }));
  }
  if (in_.states) {
    // Without this reset, an old "active elsewhere" would go on holding back toasts while the
    // socket is down and no event can correct it.
    subscriptions_.push_back(in_.states([weak](const SocketState& state) {
      auto self = weak.lock();
      // Only an open socket keeps what the service said about other devices.
      if (self && !self->disposed_ && !isOpen(state)) self->activeElsewhere_ = false;
    }));
  }
  subscriptions_.push_back(in_.shell->activations([weak](const ToastActivation& activation) {
    if (auto self = weak.lock()) self->onActivation(activation);
  }));
}

void DesktopAlerts::dispose() {
  if (disposed_) return;
  // Set before the cancels, so a callback that still arrives finds the object closed.
  disposed_ = true;
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
  // Emptied before the stop, so a startRinging still waiting sees that its call no longer rings
  // and takes back a toast it put up late.
  if (std::optional<QString> ringing = std::exchange(ringingCallId_, std::nullopt)) {
    stopRinging(*ringing);
  }
}

bool DesktopAlerts::away() const {
  return !in_.isActive() && !activeElsewhere_;
}

bool DesktopAlerts::countsForToast(const std::string& kind,
                                   const std::optional<std::string>& outcome) {
  return countsAsUnread(kind, outcome);
}

NativeNoticeResponseMessage DesktopAlerts::neutralMessage(const QString& chatId,
                                                          const QString& messageId,
                                                          const QString& lang) {
  NativeNoticeResponseMessage reply;
  reply.chatId = chatId.toStdString();
  reply.messageId = messageId.toStdString();
  reply.title = "Mirelvoss";
  reply.body = t("notify.newMessage", lang).toStdString();
  // reply() closes the toast by this same chatTag, so the two must stay alike.
  reply.tag = chatTag(chatId).toStdString();
  reply.url = "/";
  reply.actions.reply = t("notify.reply", lang).toStdString();
  reply.actions.placeholder = t("chat.placeholder", lang).toStdString();
  reply.lang.value = lang.toStdString();
  return reply;
}

NativeNoticeResponseCall DesktopAlerts::neutralCall(const QString& callId, const CallView& view,
                                                    const QString& lang) {
  NativeNoticeResponseCall reply;
  reply.callId = callId.toStdString();
  reply.chatId = view.chatId.value_or(std::string());
  reply.video = view.video;
  reply.title = "Mirelvoss";
  reply.body = t("call.incoming", lang).toStdString();
  // closeCallToast finds the toast by this same callTag.
  reply.tag = callTag(callId).toStdString();
  reply.url = "/";
  reply.actions.open = t("call.accept", lang).toStdString();
  reply.actions.decline = t("call.decline", lang).toStdString();
  reply.lang.value = lang.toStdString();
  return reply;
}

void DesktopAlerts::onCall(const CallView& view) {
  if (disposed_) return;
  // Kept before the early return below, since callHere needs the newest phase even when the
  // ringing does not change.
  call_ = view;
  std::optional<QString> ringing;
  if (view.phase == CallPhase::incoming && view.callId) {
    ringing = QString::fromStdString(*view.callId);
  }
  // Repeated views of one ringing call do nothing. For example, incoming "c1" starts the ringing,
  // a second incoming "c1" ends here, and a later phase makes ringing empty and stops "c1".
  if (ringing == ringingCallId_) return;
  // The new id is in place before either coroutine runs, because startRinging compares its own
  // callId with it after each wait for the notice or the toast.
  const std::optional<QString> old = std::exchange(ringingCallId_, ringing);
  if (old) stopRinging(*old);
  if (ringing) runAlone(startRinging(*ringing, view));
}

std::optional<QString> DesktopAlerts::callHere() const {
  // Wider than ringingCallId_: a call that has been accepted and is not over still counts as here.
  if (!call_.callId || call_.phase == CallPhase::idle || call_.phase == CallPhase::ended) {
    return std::nullopt;
  }
  return QString::fromStdString(*call_.callId);
}

// Takes its arguments by value, since the caller's view may be gone by the time a wait ends.
QCoro::Task<void> DesktopAlerts::startRinging(QString callId, CallView view) {
  auto self = shared_from_this();
  // The user is here: the call screen shows the call, so only the tone.
  if (in_.isActive()) {
    // Set before the wait, so that a stopRinging arriving while the tone starts still stops it.
    tonePlaying_ = true;
    if (in_.tone) co_await in_.tone->start();
    co_return;
  }
  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  NativeNotice request{NativeNoticeCall{callId.toStdString()}};
  Notice notice = co_await in_.notice(std::move(request));
  // The ringing may have ended while the text was asked.
  if (disposed_ || ringingCallId_ != callId) co_return;
  // No tone and no toast, but ringingCallId_ stays, so further views of the same incoming call do
  // not ask again.
  if (std::holds_alternative<NoticeGone>(notice)) co_return;

  NativeNoticeResponseCall reply;
  const auto* text = std::get_if<NoticeText>(&notice);
  // A notice without text, or with text of another kind, leaves given null and leads to the
  // neutral reply.
  if (const auto* given = text ? text->reply.as<NativeNoticeResponseCall>() : nullptr) {
    reply = *given;
  } else {
    reply = neutralCall(callId, view, in_.currentLang());
  }
  tonePlaying_ = true;
  // Not awaited, so the toast does not wait for the tone.
  if (in_.tone) runAlone(in_.tone->start());
  try {
    co_await notifier_.showCall(std::move(reply));
  } catch (...) {
    logNotify(QStringLiteral("a call toast did not show (%1)").arg(errorType()));
  }
  // A ringing that ended while the toast went up: the close sent then may have come before
  // the toast, so it is taken back now.
  if (ringingCallId_ != callId) {
    QCoro::Task<void> closing = closeCallToast(notifier_, callId);
    co_await std::move(closing);
  }
}

void DesktopAlerts::stopRinging(const QString& callId) {
  // The exchange makes one start lead to at most one stop. While the notice is still being asked
  // nothing plays yet, so just the toast is closed.
  if (std::exchange(tonePlaying_, false) && in_.tone) runAlone(stopTone(in_.tone));
  // Sent even when no toast showed for the call.
  runAlone(closeCallToast(notifier_, callId));
}

void DesktopAlerts::onEvent(const ServerEvent& event) {
  if (disposed_) return;
  if (const auto* self = event.as<ServerSelfActive>()) {
    activeElsewhere_ = self->elsewhere;
  }
}

QCoro::Task<void> DesktopAlerts::onMessage(MessageDto message) {
  auto self = shared_from_this();
  // The user's own messages raise no toast.
  if (message.senderId == in_.myId.toStdString()) co_return;
  std::optional<std::string> outcome;
  // Stays empty for a message without a call, so countsForToast then has the kind alone to go by.
  if (message.call && message.call->value) outcome = message.call->value->outcome.value;
  if (!countsForToast(message.kind.value, outcome)) co_return;
  // Tested before the notice is asked for, so a message the user can already see costs no request;
  // away() repeats the test after the wait.
  if (in_.isActive() || activeElsewhere_) co_return;

  const QString chatId = QString::fromStdString(message.chatId);
  const QString messageId = QString::fromStdString(message.id);
  NativeNotice request{NativeNoticeMessage{message.chatId, message.id}};
  Notice notice = co_await in_.notice(std::move(request));
  // The user may have come back while the text was asked.
  if (disposed_ || !away()) co_return;
  if (std::holds_alternative<NoticeGone>(notice)) co_return;

  NativeNoticeResponseMessage reply;
  const auto* text = std::get_if<NoticeText>(&notice);
  // The same fallback as for calls: without a reply of the message kind the neutral text is shown.
  if (const auto* given = text ? text->reply.as<NativeNoticeResponseMessage>() : nullptr) {
    reply = *given;
  } else {
    reply = neutralMessage(chatId, messageId, in_.currentLang());
  }
  try {
    co_await notifier_.showMessage(std::move(reply));
  } catch (...) {
    logNotify(QStringLiteral("a message toast did not show (%1)").arg(errorType()));
  }
}

void DesktopAlerts::onActivation(const ToastActivation& activation) {
  if (disposed_) return;
  const QMap<QString, QString> fields = activation.fields();
  // An id that is absent or fails isServerId counts as missing, so a click with a malformed chatId
  // or callId ends in the last branch and is just logged.
  auto serverId = [&](const char* key) -> std::optional<QString> {
    auto found = fields.constFind(QString::fromLatin1(key));
    if (found == fields.constEnd() || !isServerId(found->toStdString())) return std::nullopt;
    return *found;
  };
  const std::optional<QString> chatId = serverId("chatId");
  const std::optional<QString> callId = serverId("callId");
  const QString action = fields.value(QStringLiteral("action"));
  logNotify(QStringLiteral("a toast click (%1)").arg(action));

  if (action == QLatin1String("open") && chatId) {
    runAlone(open(*chatId));
  } else if (action == QLatin1String("reply") && chatId) {
    runAlone(reply(*chatId, fields.value(QStringLiteral("messageId")),
                   activation.inputs.value(QStringLiteral("reply"))));
  } else if (action == QLatin1String("answer") && callId) {
    runAlone(answer(*callId));
  } else if ((action == QLatin1String("call") || action == QLatin1String("decline")) && callId) {
    // The toast may outlive its call: a click for "c1" while "c2" is the current call is logged
    // and goes no further, and unlike an answer it does not raise the window.
    if (callHere() != callId) {
      logNotify(QStringLiteral("a toast click for a call that is not here"));
    } else if (action == QLatin1String("call")) {
      runAlone(showCall(*callId));
    } else if (in_.declineIfRinging) {
      in_.declineIfRinging(*callId);
    }
  } else {
    logNotify(QStringLiteral("a toast click without a known action"));
  }
}

QCoro::Task<void> DesktopAlerts::open(QString chatId) {
  auto self = shared_from_this();
  co_await in_.showWindow();
  // The alerts may have been disposed while the window came up.
  if (disposed_) co_return;
  in_.openChat(chatId);
}

QCoro::Task<void> DesktopAlerts::answer(QString callId) {
  auto self = shared_from_this();
  // Any process of the user can deliver a click: only the call ringing here is answered, and
  // only while it still rings.
  const bool ringing = ringingCallId_ == callId;
  if (!ringing) logNotify(QStringLiteral("an answer for a call that is not ringing here"));
  co_await in_.showWindow();
  // Both tests of the ringing are needed: the earlier one keeps out a call that began to ring
  // during the wait, the later one a call that stopped ringing meanwhile.
  if (disposed_ || !ringing || ringingCallId_ != callId || !in_.openCall) co_return;
  // Accepts the call with the camera off.
  in_.openCall(callId, true, true);
}

QCoro::Task<void> DesktopAlerts::showCall(QString callId) {
  auto self = shared_from_this();
  co_await in_.showWindow();
  if (disposed_ || callHere() != callId || !in_.openCall) co_return;
  // Shows the call without accepting it, so a call that still rings goes on ringing.
  in_.openCall(callId, false, false);
}

QCoro::Task<void> DesktopAlerts::reply(QString chatId, QString messageId, QString text) {
  auto self = shared_from_this();
  // A reply of nothing but blanks sends nothing and leaves the toast up.
  if (text.trimmed().isEmpty()) co_return;
  // One click delivered twice, or the same text typed again under the same message, sends
  // once.
  const QString key = chatId + u'|' + messageId + u'|' + text;
  // Recorded before the send, so a second delivery that arrives during the wait is already caught.
  // Another text under the same message makes another key and is sent.
  if (!handledReplies_.insert(key).second) co_return;
  try {
    co_await in_.sendReply(chatId, text);
    logNotify(QStringLiteral("a reply from a toast went to the outbox"));
  } catch (const DraftRefused& refused) {
    logNotify(QStringLiteral("a reply from a toast was not sent (DraftRefused)"));
    // Typed text is never dropped: it goes where the user can fix and send it.
    if (!disposed_ && in_.replyRefused) in_.replyRefused(chatId, text, refused.problem());
  } catch (...) {
    logNotify(QStringLiteral("a reply from a toast was not sent (%1)").arg(errorType()));
  }
  // Reached whether the reply was queued or refused, so the toast goes in both cases. The separate
  // try keeps a failed close from being logged as a failed send.
  try {
    const QString tag = chatTag(chatId);
    co_await notifier_.close(tag);
  } catch (...) {
    logNotify(QStringLiteral("a message toast could not be taken back (%1)").arg(errorType()));
  }
}

}  // namespace mirelvoss
