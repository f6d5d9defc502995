// A process that sends a file through the sync engine against the service, for the test that
// kills it in the middle of the upload:
//
//   files_child <cache folder> <socket address> <service address> <cookie> <account id>
//               <chat id> [<file to send>]
//
// Once started and connected it prints "ready"; with a file it queues it and prints "queued
// <client id>". Whenever the file's upload has opened it prints "opened <media id>" (once per
// run); when the outbox and the pending files are empty it prints "drained" and exits.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>

#include "app/core/sync/sync.h"
#include "base/async.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/memory_secret_store.h"

using namespace mirelvoss;

namespace {

QCoro::Task<std::optional<QString>> cookieOf(QString cookie) {
  co_return cookie;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QCoro::Task<void> run(std::shared_ptr<ChatSync> sync, std::string chatId, QString file,
                      QString pending) {
  co_await sync->start();
  while (!sync->socket()->isOpen()) co_await SystemClock::instance().delay(5);
  say("ready");
  if (!file.isEmpty()) {
    MediaDraft draft{.path = file,
                     .kind = "file",
                     .mime = "application/pdf",
                     .name = "report.pdf",
                     .caption = "the report"};
    const std::string clientId = co_await sync->sendMedia(chatId, draft);
    say("queued " + clientId);
  }
  bool opened = false;
  for (;;) {
    const std::vector<OutboxFileRow> files =
        co_await sync->database()->selectFrom(AppDatabase::outboxFiles, "");
    if (!opened && !files.empty() && files.front().mediaId) {
      opened = true;
      say("opened " + *files.front().mediaId);
    }
    const std::vector<OutboxRow> rows = co_await sync->database()->outboxRows();
    if (files.empty() && rows.empty() && QDir(pending).isEmpty()) break;
    co_await SystemClock::instance().delay(20);
  }
  say("drained");
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 7 && args.size() != 8) {
    std::fprintf(stderr, "usage: files_child cache socket service cookie account chat [file]\n");
    return 2;
  }
  test::ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  auto activity = std::make_shared<Activity>(std::nullopt, lifecycle);
  auto socket = ChatSocket::create(
      QUrl(args[2]), [cookie = args[4]] { return cookieOf(cookie); }, activity, [] {},
      webSocketConnector(SystemClock::instance()));
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->values[SessionStore::kCookieKey] = args[4];
  auto api = Api::create(QUrl(args[3]), SessionStore::create(secrets),
                         std::make_shared<QNetworkAccessManager>());
  const QString pending = pendingFilesDirectory(args[1]);
  FolderFunction folder = [pending] { return SharedFuture<QString>::ready(pending); };
  auto sync = std::make_shared<ChatSync>(AppDatabase::app(args[1]), args[5].toStdString(),
                                         SystemClock::instance(), folder, socket,
                                         std::make_shared<ApiUploadTransport>(api));
  socket->start();
  detached(run(sync, args[6].toStdString(), args.value(7), pending), [](const QString& message) {
    std::fprintf(stderr, "files_child: %s\n", qPrintable(message));
    QCoreApplication::exit(1);
  });
  return app.exec();
}
