/*
 * Logs the user out, or deletes the account and then logs out, by one shared leave sequence. The
 * buttons start logOut or deleteAccount, which take a Leaver before they ask and run it after a
 * yes. The Leaver holds the session, stores and services it was made with, so it keeps working
 * once the session has ended.
 */
#include "app/features/account/leave.h"

#include <QPointer>

#include "app/core/db/providers.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/notify/device_registration.h"
#include "app/core/session/session.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/common/ask.h"
#include "app/features/common/toast.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"

namespace mirelvoss {
namespace {

void leaveLog(const QString& text) {
  appLog(logarea::kAccount, text);
}

// Outside the coroutine: g++ 12 cannot take braced JSON with string keys inside one.
Json confirmedDeletion() {
  return Json{{"confirm", true}};
}

// The arguments are taken by value so that the coroutine owns them across its waits. The chat list
// and the sync engine, either of which may be null, are closed before the wipe removes the data.
QCoro::Task<void> leave(std::shared_ptr<SessionController> session, std::shared_ptr<ChatSync> sync,
                        std::shared_ptr<ChatsRepo> chats, WipeLocal wipeLocal,
                        std::shared_ptr<DeviceRegistration> registration, DesktopShell* shell) {
  // While the session still holds its cookie, so the service knows whose device goes.
  co_await registration->forget();
  // Not waited for, so clearing the notifications cannot hold up the sign-out.
  if (shell) detached(shell->clear(), leaveLog);
  co_await session->signOut();
  if (chats) co_await chats->close();
  if (sync) co_await sync->close();
  try {
    // A failed wipe is logged by its type name and goes no further, so leaving still completes.
    co_await wipeLocal();
  } catch (...) {
    leaveLog(QStringLiteral("the local data could not be wiped (") +
             QString::fromStdString(errorTypeName(std::current_exception())) + ')');
  }
}

}  // namespace

Leaver leaver(ProviderContainer& container) {
  auto session = container.read(sessionProvider);
  auto sync = container.read(chatSyncProvider);
  auto chats = container.read(chatsRepoProvider);
  WipeLocal wipeLocal = container.read(wipeLocalProvider);
  auto registration = container.read(deviceRegistrationProvider);
  DesktopShell* shell = container.read(desktopShellProvider);
  // Copies the shared pointers into the function; shell is a bare pointer and must still exist
  // when it runs.
  return [=]() { return leave(session, sync, chats, wipeLocal, registration, shell); };
}

QCoro::Task<void> logOut(QWidget* context, ProviderContainer& container) {
  Leaver leaveNow = leaver(container);
  // Read before the dialog opens; after it closes, logOut no longer touches context.
  const QLocale locale = context->locale();
  const bool confirmed =
      co_await ask(context, t(locale, "confirm.logout.title"), t(locale, "confirm.logout.text"),
                   t(locale, "confirm.logout.ok"));
  if (confirmed) co_await leaveNow();
}

QCoro::Task<void> deleteAccount(QWidget* context, ProviderContainer& container) {
  Leaver leaveNow = leaver(container);
  auto api = container.read(apiProvider);
  // Becomes null if the widget is destroyed during the dialog or the request.
  QPointer<QWidget> screen(context);
  const QLocale locale = context->locale();
  const bool confirmed = co_await ask(context, t(locale, "confirm.deleteAccount.title"),
                                      t(locale, "confirm.deleteAccount.text"),
                                      t(locale, "confirm.deleteAccount.ok"), true);
  if (!confirmed) co_return;
  std::exception_ptr failure;
  try {
    co_await api->send<Json>(QStringLiteral("DELETE"), QStringLiteral("/api/account"),
                             confirmedDeletion(), readAny);
  } catch (const ApiException&) {
    // Only an ApiException is kept for the toast. Any other exception leaves the coroutine, and in
    // both cases leaveNow is not reached, so the local data stays.
    failure = std::current_exception();
  }
  if (failure) {
    if (screen) toast(screen, t(locale, failureKey(failure)));
    co_return;
  }
  co_await leaveNow();
}

LogoutButton::LogoutButton(ProviderContainer& container, const QString& key, QWidget* parent)
    : GhostButton(t(QLocale(), "me.logout"), {}, parent) {
  setObjectName(key);
  // Captures the container's address, so the container must outlive the button.
  setOnPressed([this, c = &container] { detached(logOut(this, *c), leaveLog); });
}

DeleteAccountButton::DeleteAccountButton(ProviderContainer& container, const QString& key,
                                         QWidget* parent)
    : GhostButton(t(QLocale(), "me.deleteAccount"), {}, parent) {
  setObjectName(key);
  setOnPressed([this, c = &container] { detached(deleteAccount(this, *c), leaveLog); });
}

}  // namespace mirelvoss

#include "moc_leave.cpp"
