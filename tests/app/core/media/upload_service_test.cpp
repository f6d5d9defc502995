// The upload engine over the HTTPS client against the local service: a file of several parts
// through injected faults, a resume from what the service holds, a file that shrinks, and a
// cancel that cuts a part short. The engine's waits run on a manual clock, moved on whenever
// an upload waits; the network is real.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/media/upload.h"
#include "app/core/session/store/session_store.h"
#include "base/manual_clock.h"
#include "tests/support/local_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

// The tests size their files by this: 4 * kPart + 1000 is four parts of 65536 bytes and a fifth of
// 1000.
constexpr std::int64_t kPart = 64 * 1024;

// Runs a local service with two accounts and a chat between them, and an Api that holds ana's
// session. A test makes a file, starts an upload and lets finish() drive both the network and the
// manual clock. A subclass can choose another part size.
class UploadServiceTest : public ::testing::Test {
 protected:
  explicit UploadServiceTest(std::int64_t partSize = kPart)
      : service_(nullptr, {}, {.partSize = partSize}) {
    service_.addAccount("ana@example.test", "ana");
    service_.addAccount("ben@example.test", "ben", "de");
    chatId_ = service_.openChat("ana@example.test", "ben@example.test");
    // Put in place before the SessionStore is made over the same secret store, so that the Api has
    // a session to send.
    secrets_->values[QStringLiteral("pc_session")] =
        QString::fromStdString(service_.sessionFor("ana@example.test"));
    api_ = Api::create(service_.baseUrl(), SessionStore::create(secrets_),
                       std::make_shared<QNetworkAccessManager>());
    transport_ = std::make_shared<ApiUploadTransport>(api_);
  }

  QString file(std::int64_t size) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // i * 31 alone repeats every 256 bytes and would make all full parts alike. The slower i / 97
    // tells them apart: byte 0 is 0, while byte 65536, the first of part 2, is 675, or 163 once
    // cut to a byte. Parts in the wrong order therefore show up in the comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 97));
    const QString path = dir_.filePath(QStringLiteral("upload") + QString::number(++files_));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }
  UploadInput input(std::int64_t size) const {
    return UploadInput{.chatId = chatId_,
                       .kind = {"file"},
                       .mime = "application/pdf",
                       .size = size,
                       .name = "a.pdf"};
  }
  std::shared_ptr<Upload> start(const QString& path, std::optional<UploadResume> resume = {}) {
    // The size is taken from the disk at this moment, so a file cut afterwards no longer matches
    // what was declared.
    return startUpload(FileSource(path), input(QFileInfo(path).size()), std::move(resume), gate_,
                       transport_, clock_);
  }
  // Runs the loop until the upload ends, moving the manual clock whenever it waits.
  std::optional<UploadEnd> finish(const std::shared_ptr<Upload>& upload, int timeoutMs = 20'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!upload->done().isFinished() && !deadline.hasExpired()) {
      // Waits for network events for at most 5 ms, so that the clock below gets its turn even
      // while the network is quiet.
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      // Jumps straight to the next timer, so a wait of ten seconds in the engine costs no real
      // time. A negative value leaves the clock as it is.
      if (clock_.msUntilNext() >= 0) clock_.advance(clock_.msUntilNext());
    }
    QCoreApplication::processEvents();
    // An unset result marks the timeout, so the comparison in the test fails instead of result()
    // being asked of an unfinished future.
    if (!upload->done().isFinished()) return std::nullopt;
    return upload->done().result();
  }
  localservice::Uploads& uploads() { return service_.service().uploads(); }
  // Joins the part files, named by media id and part number, in the order in which received()
  // lists them. The outcome equals the source file if no part is missing, changed or out of place.
  QByteArray stored(const std::string& mediaId) {
    QByteArray bytes;
    for (int n : uploads().received(mediaId)) {
      QFile part(QDir(uploads().folder())
                     .filePath(QString::fromStdString(mediaId) + '.' + QString::number(n)));
      EXPECT_TRUE(part.open(QIODevice::ReadOnly));
      bytes += part.readAll();
    }
    return bytes;
  }
  static QByteArray contentOf(const QString& path) {
    QFile in(path);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return in.readAll();
  }

  // Declared first and so destroyed last, after the Api and the transport that talk to it.
  test::LocalService service_;
  std::string chatId_;
  // Made by its initializer, so it already exists when the constructor's body stores the session
  // in it.
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<Api> api_;
  std::shared_ptr<ApiUploadTransport> transport_;
  std::shared_ptr<Slots> gate_ = std::make_shared<Slots>(3);
  ManualClock clock_;
  QTemporaryDir dir_;
  int files_ = 0;
};

TEST_F(UploadServiceTest, SeveralPartsGetThroughRateLimitsCutConnectionsAndServerErrors) {
  const QString path = file(4 * kPart + 1000);
  uploads().addFault({.step = "part", .part = 2, .answer = 429, .times = 2});
  // Qt sends a request again twice on a cut connection; the third cut reaches the engine.
  uploads().addFault({.step = "part", .part = 3, .drop = true, .times = 3});
  uploads().addFault({.step = "part", .part = 4, .answer = 503});
  uploads().addFault({.step = "complete", .answer = 500});
  auto upload = start(path);
  std::vector<std::optional<UploadProblem>> problems;
  Subscription sub = upload->listen([&] {
    // Notifications also come for progress, so a problem is noted when it differs from the last
    // one noted.
    if (problems.empty() || problems.back() != upload->problem())
      problems.push_back(upload->problem());
  });

  EXPECT_EQ(finish(upload), UploadEnd::done);
  const std::string id = upload->opened().result().mediaId;
  EXPECT_EQ(uploads().state(id), "ready");
  EXPECT_EQ(uploads().partsTaken(id), (std::vector<int>{1, 2, 3, 4, 5}))
      << "every part was kept once";
  EXPECT_TRUE(stored(id) == contentOf(path));
  // Of the four faults, the 429 alone shows as a problem, and it is cleared again once the part
  // goes through. The cut connections, the 503 and the 500 are retried without one.
  EXPECT_EQ(problems, (std::vector<std::optional<UploadProblem>>{std::nullopt, UploadProblem::limit,
                                                                 std::nullopt}));
}

TEST_F(UploadServiceTest, AResumeSendsOnlyWhatTheServiceLacks) {
  const QString path = file(4 * kPart + 7);
  auto first = start(path);
  Subscription sub = first->listen([&] {
    // Stopped as the program's close would stop it, with two parts at the service.
    if (first->received().size() == 2) first->halt();
  });
  // A halt ends the upload with the same value as a cancel. The difference is at the service,
  // where the upload stays open.
  EXPECT_EQ(finish(first), UploadEnd::cancelled);
  const std::string id = first->opened().result().mediaId;
  EXPECT_EQ(uploads().state(id), "open") << "a halt leaves the upload at the service";
  const std::vector<int> held = uploads().received(id);
  // At least two, not exactly two: the service may also have taken the part that was on its way at
  // the halt.
  ASSERT_GE(held.size(), 2u);

  // The next run remembers less than the service holds: the status tells the rest.
  auto second = start(path, UploadResume{id, kPart, {1}});
  EXPECT_EQ(finish(second), UploadEnd::done);
  // The part in flight at the halt may have arrived after all, and be sent again; the two
  // held before it are not.
  const std::vector<int> taken = uploads().partsTaken(id);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), 1);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 2), 1);
  EXPECT_EQ(uploads().received(id), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(stored(id) == contentOf(path));
}

TEST_F(UploadServiceTest, AFileThatShrinksWhileUploadingFailsAndIsRemoved) {
  test::LogCapture log;
  const QString path = file(3 * kPart);
  auto upload = start(path);
  Subscription sub = upload->listen([&] {
    // Done once part 1 is held. Parts 2 and 3 begin at 65536 and 131072, far beyond the ten bytes
    // left. Further notifications with one part held cut the file to the same length again.
    if (upload->received().size() == 1) QFile::resize(path, 10);
  });
  EXPECT_EQ(finish(upload), UploadEnd::failed);
  EXPECT_EQ(upload->problem(), UploadProblem::invalid);
  EXPECT_TRUE(log.mentions(QStringLiteral("the file is shorter than its upload")));
  // The removal need not be over when the upload ends, so the loop below runs until the service no
  // longer knows the id, for five seconds at most.
  QDeadlineTimer deadline(5000);
  const std::string id = upload->opened().result().mediaId;
  while (uploads().state(id) && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(uploads().state(id), std::nullopt) << "removed at the service";
}

// With parts of 32 MiB the whole file is a single part, big enough for progress to be seen while
// it is still being sent.
class BigPartTest : public UploadServiceTest {
 protected:
  BigPartTest() : UploadServiceTest(32 * 1024 * 1024) {}
};

TEST_F(BigPartTest, CancelCutsThePartInFlightShort) {
  const QString path = file(32 * 1024 * 1024);
  auto upload = start(path);
  bool cancelled = false;
  Subscription sub = upload->listen([&] {
    if (!cancelled && upload->progress() > 0) {
      // Set before the call, because cancel() notifies the listeners itself and would come back in
      // here.
      cancelled = true;
      upload->cancel();
    }
  });
  EXPECT_EQ(finish(upload), UploadEnd::cancelled);
  EXPECT_TRUE(cancelled);
  const std::string id = upload->opened().result().mediaId;
  // Real time again, for the same reason as with the shrunken file: the service may drop the
  // upload a little after its end.
  QDeadlineTimer deadline(5000);
  while (uploads().state(id) && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(uploads().state(id), std::nullopt) << "removed at the service";
  EXPECT_TRUE(uploads().partsTaken(id).empty()) << "the part never arrived whole";
}

}  // namespace
}  // namespace mirelvoss
