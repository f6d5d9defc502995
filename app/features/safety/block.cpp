/*
 * Sends a block or unblock to the service and makes the cached readers load again. changeBlock
 * asks if needed, posts, toasts and ends in blockChanged, which also serves callers whose block
 * came about through another request.
 */
#include "app/features/safety/block.h"

#include <QPointer>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/ask.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/safety/blocked_state.h"
#include "base/provider.h"

namespace mirelvoss {

QCoro::Task<bool> changeBlock(QWidget* context, ProviderContainer& container, bool blocked,
                              QString name, QString userId) {
  // Taken before the first wait: the screen may be gone when the answer comes.
  QPointer<QWidget> self(context);
  const QLocale here = context ? context->locale() : QLocale();
  std::shared_ptr<Api> api = container.read(apiProvider);
  std::shared_ptr<ChatsRepo> chats = container.read(chatsRepoProvider);
  ProviderContainer* owner = &container;

  if (blocked) {
    // Blocking needs a widget to ask on, so a null context ends here with nothing sent. Unblocking
    // goes on without one and just shows no toast.
    if (!context) co_return false;
    SharedFuture<bool> asked =
        ask(context, t(here, "confirm.block.title", {{"name", name}}),
            t(here, "confirm.block.text"), t(here, "confirm.block.ok"), true);
    const bool confirmed = co_await asked;
    if (!confirmed) co_return false;
  }

  Json body = Json::object();
  body["userId"] = userId.toStdString();
  body["blocked"] = blocked;
  try {
    co_await api->send<Json>(QStringLiteral("POST"), QStringLiteral("/api/block"), std::move(body),
                             readAny);
  } catch (const ApiException&) {
    // Only an ApiException turns into a toast and false; other exceptions travel on to whoever
    // awaits the task. The widget is tested again because it may have died during the request.
    if (self) toast(self, t(here, failureKey(std::current_exception())));
    co_return false;
  }
  if (self) toast(self, t(here, blocked ? "toast.blocked" : "toast.unblocked"));
  blockChanged(*owner, std::move(chats));
  co_return true;
}

void blockChanged(ProviderContainer& container, std::shared_ptr<ChatsRepo> chats) {
  container.invalidate(chatProfileReadProvider);
  container.invalidate(blockedReadProvider);
  // Not awaited: the list shows its own failures.
  if (chats) chats->refresh();
}

}  // namespace mirelvoss
