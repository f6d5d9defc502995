// A process that runs the sync engine against the service, for the test that kills it while
// it sends:
//
//   sync_child <cache folder> <socket address> <cookie> <account id> <chat id> <count> <prefix>
//
// Once started and connected it prints "ready"; it queues <count> messages "<prefix><n>",
// printing "queued <prefix><n>" once each is in the store (and handed to the socket), then
// waits until the outbox is empty and prints "drained".
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "app/core/sync/sync.h"
#include "base/async.h"
#include "tests/app/core/net/scripted_signals.h"

using namespace mirelvoss;

namespace {

QCoro::Task<std::optional<QString>> cookieOf(QString cookie) {
  co_return cookie;
}

QCoro::Task<void> run(std::shared_ptr<ChatSync> sync, std::string chatId, int count,
                      std::string prefix) {
  co_await sync->start();
  while (!sync->socket()->isOpen()) co_await SystemClock::instance().delay(5);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int n = 0; n < count; ++n) {
    Draft draft{.body = prefix + std::to_string(n)};
    co_await sync->send(chatId, draft);
    std::printf("queued %s\n", draft.body.c_str());
    std::fflush(stdout);
  }
  for (;;) {
    const std::vector<OutboxRow> rows = co_await sync->database()->outboxRows();
    if (rows.empty()) break;
    co_await SystemClock::instance().delay(20);
  }
  std::printf("drained\n");
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 8) {
    std::fprintf(stderr, "usage: sync_child cache socket cookie account chat count prefix\n");
    return 2;
  }
  test::ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  auto activity = std::make_shared<Activity>(std::nullopt, lifecycle);
  auto socket = ChatSocket::create(
      QUrl(args[2]), [cookie = args[3]] { return cookieOf(cookie); }, activity, [] {},
      webSocketConnector(SystemClock::instance()));
  auto database = AppDatabase::app(args[1]);
  auto sync = std::make_shared<ChatSync>(database, args[4].toStdString(), SystemClock::instance(),
                                         std::nullopt, socket);
  socket->start();
  detached(run(sync, args[5].toStdString(), args[6].toInt(), args[7].toStdString()),
           [](const QString& message) {
             std::fprintf(stderr, "sync_child: %s\n", qPrintable(message));
             QCoreApplication::exit(1);
           });
  return app.exec();
}
