/*
 * Connects the desktop alerts, tray and autostart to the session, socket, call and chat providers.
 * The services receive callbacks that read the container when they run, so they act on the stores
 * current at that moment. Watched dependencies decide when a service is rebuilt, while listened
 * ones are followed by moving a subscription or redrawing. The helpers before the providers carry
 * out what a notification or the tray asks for: sending a reply, showing a refused one, declining
 * a call or ending it before quitting.
 */
#include "app/features/notify/notify_wiring.h"

#include "app/core/call/call_providers.h"
#include "app/core/call/call_tone.h"
#include "app/core/i18n/langs.h"
#include "app/core/i18n/platform_language.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/activity.h"
#include "app/core/notify/device_registration.h"
#include "app/core/notify/refused_replies.h"
#include "app/core/session/session.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/call/call_page.h"
#include "app/features/chats/chats_state.h"
#include "app/features/chats/open_chat.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/shell/routes.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// The id of the Ready account; none otherwise.
std::optional<QString> alertedUserId(const std::shared_ptr<SessionController>& session) {
  const SessionState* state = session ? session->value().value() : nullptr;
  if (!state || !state->isReady() || !state->me()) return std::nullopt;
  return QString::fromStdString(state->me()->id);
}

// The account's own interface language, while one is signed in and has chosen one.
std::optional<QString> accountLang(const std::shared_ptr<SessionController>& session) {
  // Unlike alertedUserId, this does not require a Ready state: an account that is merely known is
  // enough, so the language holds while the session is not ready.
  const SessionState* state = session ? session->value().value() : nullptr;
  const MeDto* me = state ? state->me() : nullptr;
  if (!me || me->uiLang.empty()) return std::nullopt;
  return QString::fromStdString(me->uiLang);
}

// The strings are taken by value and the repository is held by a shared pointer, so all of them
// outlast the wait. The container is a plain pointer and must outlive the call.
QCoro::Task<void> sendThroughOutbox(ProviderContainer* container, QString chatId, QString text) {
  std::shared_ptr<MessagesRepo> messages = container->read(messagesRepoProvider);
  if (!messages) co_return;  // no sync engine now: the reply is dropped
  Draft draft;
  draft.body = text.toStdString();
  std::string chat = chatId.toStdString();
  co_await messages->send(std::move(chat), std::move(draft));
}

constexpr std::int64_t kQuitAfterCallMs = 300;

// Receives the messages of the tasks started here without waiting: showing the window, redrawing
// the tray and applying the autostart default.
void logToastStep(const QString& message) {
  appLog(logarea::kNotify, message);
}

// The window on that chat, the typed text for its composer, and why it was not sent.
void showRefusedReply(ProviderContainer* container, DesktopShell* shell, const QString& chatId,
                      const QString& text, DraftProblem problem) {
  // Showing the window is not awaited, so navigation and the handing over of the text go on at
  // once.
  detached(shell->showWindow(), logToastStep);
  std::shared_ptr<Router> router = container->read(routerProvider);
  router->go(AppRoutes::chat(chatId));
  container->read(refusedRepliesProvider)->hand({chatId, text});
  const QLocale locale(currentLang(*container));
  const QString reason = problem == DraftProblem::tooLong ? t(locale, "notify.replyTooLong")
                                                          : t(locale, "error.generic");
  if (Toasts* toasts = Toasts::maybeOf(router->widget())) toasts->showToast(reason);
}

}  // namespace

QString currentLang(ProviderContainer& container) {
  std::optional<QString> lang = accountLang(container.read(sessionProvider));
  // The account's language wins over the platform's, and both pass through pickUiLang, so callers
  // get only a language it can choose.
  return pickUiLang(lang ? *lang : container.read(platformLanguageProvider)).toString();
}

QCoro::Task<void> endCallBeforeQuit(ProviderContainer& container) {
  std::shared_ptr<CallStore> store = container.read(callStoreProvider);
  if (!store) co_return;
  // Only a phase with something to end reaches the delay below; idle and ended return at once, so
  // quitting without a call is not held up.
  switch (store->value().phase) {
    case CallPhase::incoming:
      store->decline();
      break;
    case CallPhase::outgoing:
    case CallPhase::connecting:
    case CallPhase::active:
      store->hangUp();
      break;
    case CallPhase::idle:
    case CallPhase::ended:
      co_return;
  }
  // The client event is on its way; the socket needs a moment before the program goes.
  Clock* clock = container.read(callClockProvider);
  co_await clock->delay(kQuitAfterCallMs);
}

void declineIfRinging(ProviderContainer& container, const QString& callId) {
  std::shared_ptr<CallStore> store = container.read(callStoreProvider);
  if (!store) return;
  // Incoming is exactly the current call not ended, not placed here and not answered yet.
  const CallView& view = store->value();
  // The id is compared as well as the phase: a late decline for call "a1" must not reject "b2" if
  // that one is ringing by then.
  if (view.phase == CallPhase::incoming && view.callId == callId.toStdString()) store->decline();
}

const Provider<std::shared_ptr<DesktopAlerts>> desktopAlertsProvider(
    "desktopAlerts", [](Ref ref) -> std::shared_ptr<DesktopAlerts> {
      std::shared_ptr<ChatSocket> socket = ref.watch(chatSocketProvider);
      // Only the id is selected, so the alerts depend on who is signed in and not on other details
      // of the account.
      const std::optional<QString> myId = ref.watch(sessionProvider.select(alertedUserId));
      DesktopShell* shell = ref.watch(desktopShellProvider);
      // Without a socket, a Ready account or a shell there are no alerts, and the providers after
      // this point are not read.
      if (!socket || !myId || !shell) return nullptr;
      std::shared_ptr<Activity> activity = ref.watch(activityProvider);
      std::shared_ptr<DeviceRegistration> registration = ref.watch(deviceRegistrationProvider);
      std::shared_ptr<Router> router = ref.watch(routerProvider);
      // The callbacks keep the container and not the Ref, because they run long after this build
      // function has returned.
      ProviderContainer* container = &ref.container();

      DesktopAlerts::Inputs in;
      in.myId = *myId;
      in.isActive = [activity] { return activity->active(); };
      in.notice = [registration](NativeNotice request) {
        return registration->notice(std::move(request));
      };
      in.shell = shell;
      // The repository is looked up when the reply is sent, so one typed after a change of sync
      // engine goes to the new one.
      in.sendReply = [container](QString chatId, QString text) {
        return sendThroughOutbox(container, std::move(chatId), std::move(text));
      };
      in.showWindow = [shell] { return shell->showWindow(); };
      in.openChat = [router, container](QString chatId) {
        openChat(router.get(), container->read(messagesRepoProvider), chatId);
      };
      in.replyRefused = [container, shell](QString chatId, QString text, DraftProblem problem) {
        showRefusedReply(container, shell, chatId, text, problem);
      };
      in.tone = ref.watch(incomingRingProvider);
      in.openCall = [container](QString callId, bool accept, bool cameraOff) {
        std::shared_ptr<CallStore> store = container->read(callStoreProvider);
        std::shared_ptr<Router> router = container->read(routerProvider);
        if (store && router) openCallWith(*store, *router, accept, callId.toStdString(), cameraOff);
      };
      in.declineIfRinging = [container](QString callId) { declineIfRinging(*container, callId); };
      in.currentLang = [container] { return currentLang(*container); };
      in.events = [socket](std::function<void(const ServerEvent&)> fn) {
        return socket->listenEvents(socket.get(), std::move(fn));
      };
      in.states = [socket](std::function<void(const SocketState&)> fn) {
        return socket->listenStates(socket.get(), std::move(fn));
      };
      // The new messages of whichever store is current.
      auto onFresh = std::make_shared<std::function<void(const MessageDto&)>>();
      // There is a single slot: a later registration replaces the earlier one, and cancelling the
      // subscription empties it. The slot is shared, so it exists as long as any closure needs it.
      in.messages = [onFresh](std::function<void(const MessageDto&)> fn) {
        *onFresh = std::move(fn);
        return Subscription([onFresh] { *onFresh = nullptr; });
      };
      auto alerts = DesktopAlerts::create(std::move(in));
      auto fresh = std::make_shared<Subscription>();
      // The old subscription is cancelled before the new store is looked at, so a replaced store
      // stops delivering even when there is no successor.
      auto followStore = [onFresh, fresh](const std::shared_ptr<ChatSync>& sync) {
        fresh->cancel();
        if (sync) {
          *fresh = sync->watchFresh([onFresh](const MessageDto& message) {
            // The slot is empty before registration and after cancelling, and calling an empty
            // std::function would throw.
            if (*onFresh) (*onFresh)(message);
          });
        }
      };
      // The store is read and listened to, not watched: a new one moves the subscription while the
      // alerts object and its state stay. The direct call covers the store that exists already.
      followStore(ref.read(chatSyncProvider));
      ref.listen(chatSyncProvider,
                 [followStore](const std::shared_ptr<ChatSync>& sync) { followStore(sync); });
      // Every call view, the current one first, of whichever store is current.
      auto views = std::make_shared<Subscription>();
      // When the store goes away the alerts receive a default CallView, so they do not hold on to
      // the last call they saw.
      auto follow = [alerts, views](const std::shared_ptr<CallStore>& store) {
        views->cancel();
        alerts->onCall(store ? store->value() : CallView{});
        if (store) {
          *views = store->listen([alerts](const CallView& view) { alerts->onCall(view); });
        }
      };
      follow(ref.read(callStoreProvider));
      ref.listen(callStoreProvider,
                 [follow](const std::shared_ptr<CallStore>& store) { follow(store); });
      // The subscriptions end before the alerts do, so no call view or message reaches a disposed
      // object. Cancelling views also releases the listener that holds a reference to the alerts.
      ref.onDispose([alerts, views, fresh] {
        views->cancel();
        fresh->cancel();
        alerts->dispose();
      });
      return alerts;
    });

const Provider<std::shared_ptr<StartWithWindows>> startWithWindowsControlProvider(
    "startWithWindowsControl", [](Ref ref) -> std::shared_ptr<StartWithWindows> {
      DesktopShell* shell = ref.watch(desktopShellProvider);
      if (!shell) return nullptr;
      return std::make_shared<StartWithWindows>(*shell, ref.watch(secretStoreProvider));
    });

const Provider<std::shared_ptr<DesktopTray>> desktopTrayProvider(
    "desktopTray", [](Ref ref) -> std::shared_ptr<DesktopTray> {
      DesktopShell* shell = ref.watch(desktopShellProvider);
      if (!shell) return nullptr;
      ProviderContainer* container = &ref.container();
      // The tray gets the call ending as a callback, so the call store is looked up at quitting
      // time and not when the tray is made.
      auto tray =
          std::make_shared<DesktopTray>(*shell, ref.watch(secretStoreProvider),
                                        [container] { return endCallBeforeQuit(*container); });
      tray->start();
      // Both values are read anew on every run, so the listeners below can ignore their arguments
      // and none can redraw with a stale half, such as a new dot with old labels.
      auto update = [tray, container] {
        detached(tray->show(container->read(anyUnreadProvider), currentLang(*container)),
                 logToastStep);
      };
      ref.listen(anyUnreadProvider, [update](const bool&) { update(); });
      ref.listen(sessionProvider.select(accountLang),
                 [update](const std::optional<QString>&) { update(); });
      // This matters while the account has no language of its own, since currentLang then falls
      // back to the platform's.
      ref.listen(platformLanguageProvider, [update](const QString&) { update(); });
      // The listeners report later changes; this call draws the first state, after start().
      update();
      // Autostart has no listener of its own here: its default is applied as part of making the
      // tray, and the tray does not wait for it.
      if (std::shared_ptr<StartWithWindows> autostart = ref.watch(startWithWindowsControlProvider))
        detached(autostart->applyDefault(), logToastStep);
      ref.onDispose([tray] { tray->dispose(); });
      return tray;
    });

// An empty pointer that depends on no other provider, so nothing here causes a rebuild; the
// ringing service below is the same.
const Provider<std::shared_ptr<AndroidNotify>> androidNotifyProvider("androidNotify", [](Ref) {
  return std::shared_ptr<AndroidNotify>();
});
const Provider<std::shared_ptr<AndroidRing>> androidRingProvider("androidRing", [](Ref) {
  return std::shared_ptr<AndroidRing>();
});

}  // namespace mirelvoss
