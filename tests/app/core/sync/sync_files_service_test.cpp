// Outgoing files against the local service: a file of several parts through injected faults
// reaches the other person as ready media, and a process killed in the middle of an upload
// resumes it at its next start from the parts the service holds, sending the message once.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include "app/core/net/api.h"
#include "app/core/sync/sync.h"
#include "tests/app/core/sync/sync_fixture.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using test::await;

// Small parts keep the files small: 5 * kPart + 321 is 328001 bytes, five full parts and one of
// 321, and 6 * kPart - 100 is 393116 bytes, six parts with the last 100 bytes short.
constexpr std::int64_t kPart = 64 * 1024;

class SyncFilesServiceTest : public ::testing::Test {
 protected:
  // The service is told the part size; neither the engine nor the child process gets it from the
  // test.
  SyncFilesServiceTest() : service(nullptr, {}, {.partSize = kPart}) {
    service.addAccount(test::kAna, "ana", "en");
    service.addAccount(test::kBen, "ben", "de");
    chatId = service.openChat(test::kAna, test::kBen);
    signals_.now = Lifecycle::resumed;
    activity = std::make_shared<Activity>(std::nullopt, signals_);
  }

  QString source(std::int64_t size) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // The i / 7 term shifts the pattern from part to part. With i * 13 alone the bytes would
    // repeat every 256 and all full parts would be equal; so a part stored twice or in the wrong
    // place shows up in the comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 7);
    const QString path = files.filePath(QStringLiteral("report.pdf"));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // The file is closed when out leaves scope, so the bytes are written by the time the caller
    // has the path. The name is fixed: a second call in one test would overwrite the first file.
    return path;
  }
  static QByteArray contentOf(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }
  // Rebuilds the file from what the service keeps on disk, one file per part named by media id and
  // part number, joined in the order received() lists them.
  QByteArray stored(const std::string& mediaId) {
    localservice::Uploads& uploads = service.service().uploads();
    QByteArray bytes;
    for (int n : uploads.received(mediaId)) {
      bytes += contentOf(QDir(uploads.folder())
                             .filePath(QString::fromStdString(mediaId) + '.' + QString::number(n)));
    }
    return bytes;
  }
  // The child process derives its folder from the same cache path with the same function, so this
  // is also where a killed run leaves its copy.
  QString pending() const { return pendingFilesDirectory(cache.path()); }

  test::LocalService service;
  std::string chatId;
  test::ScriptedSignals signals_;
  std::shared_ptr<Activity> activity;
  QTemporaryDir cache;
  QTemporaryDir files;
};

TEST_F(SyncFilesServiceTest, AFileThroughFaultsReachesTheOtherPersonReady) {
  localservice::Uploads& uploads = service.service().uploads();
  // The faults cover different ways to fail: refusals by status on parts 2 and 4, three lost
  // connections on part 3, and an error on the completing call after all parts are there.
  uploads.addFault({.step = "part", .part = 2, .answer = 429});
  uploads.addFault({.step = "part", .part = 3, .drop = true, .times = 3});
  uploads.addFault({.step = "part", .part = 4, .answer = 503});
  uploads.addFault({.step = "complete", .answer = 500});

  // Ben listens as the other person.
  auto ben = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kBen), activity);
  QObject context;
  std::optional<MessageDto> received;
  Subscription hear = ben->listenReceived(&context, [&](const ReceivedEvent& e) {
    // The message first arrives as new and later as an update when its media changes state. Both
    // write to the same variable, so it holds the newest state Ben has heard.
    if (const auto* m = e.event.as<ServerMessageNew>()) received = m->message;
    if (const auto* m = e.event.as<ServerMessageUpdated>()) received = m->message;
  });
  ben->start();

  // The engine's own waits run on a manual clock, moved on whenever something waits.
  ManualClock clock;
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->values[SessionStore::kCookieKey] =
      QString::fromStdString(service.sessionFor(test::kAna));
  auto api = Api::create(service.baseUrl(), SessionStore::create(secrets),
                         std::make_shared<QNetworkAccessManager>());
  auto socket = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kAna), activity);
  // A copy of the path for the lambdas, which then need nothing from the fixture.
  const QString folder = pending();
  auto sync = std::make_shared<ChatSync>(
      AppDatabase::app(cache.path()), service.accountId(test::kAna), clock,
      FolderFunction([folder] { return SharedFuture<QString>::ready(folder); }), socket,
      std::make_shared<ApiUploadTransport>(api));
  socket->start();
  await(sync->start());
  // Ben must be listening before the file is queued, or he could miss the first event.
  ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen() && ben->isOpen(); }, 5000));

  const QString path = source(5 * kPart + 321);
  MediaDraft draft{.path = path,
                   .kind = "file",
                   .mime = "application/pdf",
                   .name = "report.pdf",
                   .caption = "the report"};
  const std::string clientId = await(sync->sendMedia(chatId, draft));
  auto ready = [&] {
    // Both ends have to be finished: Ben has the media as ready, and Ana's engine has deleted its
    // copy. The second can come after the first, so neither stands for the other.
    return received && received->media && received->media->state == "ready" &&
           QDir(folder).isEmpty();
  };
  // Real time, since the manual clock jumps and cannot limit the test.
  QDeadlineTimer deadline(30'000);
  while (!ready() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    // A negative value means that no timer is waiting. Otherwise the clock jumps straight to the
    // next one, so a retry due in 10 s costs no real waiting.
    if (clock.msUntilNext() >= 0) clock.advance(clock.msUntilNext());
  }
  ASSERT_TRUE(ready());
  EXPECT_EQ(received->kind, "file");
  EXPECT_EQ(received->original, "the report");
  EXPECT_EQ(received->media->name, "report.pdf");
  EXPECT_TRUE(received->media->downloadUrl);
  const std::string mediaId = received->media->id;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both byte arrays, over 300 KB each,
  // on a mismatch.
  EXPECT_TRUE(stored(mediaId) == contentOf(path));
  // The view outlives the file row, which the next check finds deleted.
  EXPECT_EQ(sync->upload(clientId)->state, UploadState::done);
  EXPECT_TRUE(await(sync->database()->selectFrom(AppDatabase::outboxFiles, "")).empty());
  EXPECT_TRUE(await(sync->database()->outboxRows()).empty());

  await(sync->close());
  socket->close();
  ben->close();
  await(sync->database()->close());
}

TEST_F(SyncFilesServiceTest, AProcessKilledMidUploadResumesItAndSendsTheMessageOnce) {
  localservice::Uploads& uploads = service.service().uploads();
  const QString account = QString::fromStdString(service.accountId(test::kAna));
  const QString cookie = QString::fromStdString(service.sessionFor(test::kAna));
  const QString path = source(6 * kPart - 100);
  // Part 3 keeps failing: the first run is retrying it when it is killed.
  uploads.addFault({.step = "part", .part = 3, .answer = 503, .times = 1000});

  // Arguments go in the order the child's main reads them. With an empty file list it gets seven
  // including the program name and sends nothing new; with a path it gets eight.
  auto start = [&](QProcess& child, const QStringList& file,
                   QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel) {
    child.setProcessChannelMode(mode);
    child.start(
        QStringLiteral(MIRELVOSS_FILES_CHILD),
        QStringList{cache.path(), service.socketUrl().toString(), service.baseUrl().toString(),
                    cookie, account, QString::fromStdString(chatId)} +
            file);
  };
  QProcess first;
  start(first, {path}, QProcess::SeparateChannels);  // its log shows the refusals
  QByteArray out;
  // readAllStandardOutput returns just what came since the last call, so the output is collected
  // in out and searched from the start each time. Returns what follows the prefix, or an empty
  // string if no line has it.
  auto line = [&](const char* prefix) -> std::string {
    out += first.readAllStandardOutput();
    for (const QByteArray& each : out.split('\n')) {
      if (each.startsWith(prefix))
        return each.mid(static_cast<qsizetype>(strlen(prefix))).toStdString();
    }
    return {};
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !line("opened ").empty(); }, 15'000));
  const std::string mediaId = line("opened ");
  // Parts 1 and 2 go through and part 3 is refused each time, so the service's list stays at these
  // two and the upload can neither finish nor open again.
  const std::vector<int> two{1, 2};
  ASSERT_TRUE(QTest::qWaitFor([&] { return uploads.received(mediaId) == two; }, 15'000));
  // Killed once part 3 has been refused, while the next try waits.
  QByteArray log;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Collected across polls for the same reason as the output above.
        log += first.readAllStandardError();
        return log.contains(" 503");
      },
      15'000))
      << log.toStdString();
  first.kill();  // SIGKILL: no chance to tidy up
  ASSERT_TRUE(first.waitForFinished(5000));
  // The service hears nothing of the kill: the upload is still open and its parts are kept, which
  // is what the second run builds on.
  EXPECT_EQ(uploads.state(mediaId), "open");
  EXPECT_EQ(uploads.received(mediaId), two);

  // Cleared while no child is running, so the second process meets no fault at all.
  uploads.clearFaults();
  QProcess second;
  // Started without a file: all it knows of the upload comes from the store and the pending folder
  // under the cache path.
  start(second, {});
  QByteArray rest;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        rest += second.readAllStandardOutput();
        // Also ends when the process has exited, so a crash does not use up the 30 s. The check
        // for "drained" below then tells success from an early exit.
        return rest.contains("drained") || second.state() == QProcess::NotRunning;
      },
      30'000))
      << rest.toStdString();
  EXPECT_TRUE(rest.contains("drained")) << rest.toStdString();
  second.waitForFinished(5000);

  EXPECT_EQ(uploads.state(mediaId), "ready");
  // Lists the parts as they were taken, repeats included, while received() shows what is held. A
  // part sent again would be counted twice here and go unseen there.
  const std::vector<int> taken = uploads.partsTaken(mediaId);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), 1) << "parts held are not sent again";
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 2), 1);
  EXPECT_EQ(uploads.received(mediaId), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(stored(mediaId) == contentOf(path));
  // Maps each body Ben can see to how often it occurs. A resend under a new client id would give 2
  // for the caption.
  const std::map<std::string, int> bodies = test::bodiesAtTheService(service, test::kBen, chatId);
  EXPECT_EQ(bodies, (std::map<std::string, int>{{"the report", 1}})) << "the message went once";
  EXPECT_TRUE(QDir(pending()).isEmpty());
}

}  // namespace
}  // namespace mirelvoss
