/*
 * Gets a chat's thread read before the router moves to its page. openChat() numbers the opening
 * and hands it to openWhenRead(), which starts readThenSettle() and waits on a Completer that the
 * read and a timer share. After the wait, the counter and the location noted at the start decide
 * whether the move still happens.
 */
#include "app/features/chats/open_chat.h"

#include <cstdint>

#include <QPointer>
#include <QTimer>

#include "app/core/log/log.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/shell/routes.h"
#include "base/async.h"
#include "base/router/router.h"
#include "base/shared_future.h"

namespace mirelvoss {

namespace {

// The latest opening asked for; an earlier one still waiting for its read gives way.
std::uint64_t latestOpening = 0;

QCoro::Task<void> readThenSettle(std::shared_ptr<MessagesRepo> messages, std::string chatId,
                                 Completer<void> read) {
  try {
    co_await messages->readAhead(std::move(chatId));
  } catch (...) {
    // A failed read is only logged: complete() below still runs, so the page opens all the same.
    appLog(logarea::kStore,
           QStringLiteral("could not read a chat ahead to open it (%1)")
               .arg(QString::fromStdString(errorTypeName(std::current_exception()))));
  }
  read.complete();
}

QCoro::Task<void> openWhenRead(QPointer<Router> router, std::shared_ptr<MessagesRepo> messages,
                               QString chatId, std::uint64_t opening) {
  const Location from = router->location();
  Completer<void> read;
  detached(readThenSettle(messages, chatId.toStdString(), read), [](const QString&) {});
  // A read that is already done needs no timer and no wait, so the page opens within the same
  // call.
  if (!read.isCompleted()) {
    QTimer::singleShot(kReadWaitMs, [read]() mutable { read.complete(); });
    co_await read.future();
  }
  // The router may have died during the wait, so it is tested before its location is asked for.
  // With two clicks in a row, the first wakes holding 1, finds latestOpening at 2 and stops.
  if (!router || opening != latestOpening || !(router->location() == from)) co_return;
  router->go(AppRoutes::chat(chatId));
}

}  // namespace

void openChat(Router* router, std::shared_ptr<MessagesRepo> messages, const QString& chatId) {
  if (!router) return;
  const std::uint64_t opening = ++latestOpening;
  if (!messages) {
    router->go(AppRoutes::chat(chatId));
    return;
  }
  detached(
      openWhenRead(QPointer<Router>(router), std::move(messages), chatId, opening),
      [](const QString& error) { appLog(logarea::kScreen, "opening a chat failed: " + error); });
}

}  // namespace mirelvoss
