// The upload ring over a real store sending a file to the local service: it shows while the
// service holds the file back, tinted as stalled with the percent for screen readers, and
// cancelling asks first and then takes the stored message back for both people.
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/db/database.h"
#include "app/core/i18n/t.h"
#include "app/core/media/upload_transport.h"
#include "app/core/net/api.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/media/media_body.h"
#include "app/features/chat/media/upload_ring.h"
#include "base/manual_clock.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

TEST(UploadRingService, ShowsWhileTheServiceHoldsTheFileAndCancelAsksFirst) {
  setAppTexts(Texts::load());
  test::LocalService service(nullptr, {}, {.partSize = 64 * 1024});
  service.addAccount(test::kAna, "ana", "en");
  service.addAccount(test::kBen, "ben", "de");
  const std::string chat = service.openChat(test::kAna, test::kBen);
  // The service's limit holds the first part back, again and again.
  service.service().uploads().addFault({.step = "part", .part = 1, .answer = 429, .times = 100});

  test::ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  auto activity = std::make_shared<Activity>(std::nullopt, lifecycle);
  QTemporaryDir cache;
  QTemporaryDir files;
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->values[SessionStore::kCookieKey] =
      QString::fromStdString(service.sessionFor(test::kAna));
  auto api = Api::create(service.baseUrl(), SessionStore::create(secrets),
                         std::make_shared<QNetworkAccessManager>());
  auto socket = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kAna), activity);
  const QString folder = cache.filePath("pending");
  QDir().mkpath(folder);
  ManualClock clock;  // the engine waits before it asks again; it never does here
  auto sync = std::make_shared<ChatSync>(
      AppDatabase::app(cache.path()), service.accountId(test::kAna), clock,
      FolderFunction([folder] { return SharedFuture<QString>::ready(folder); }), socket,
      std::make_shared<ApiUploadTransport>(api));
  socket->start();
  test::await(sync->start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }, 5000));
  ProviderContainer container;
  container.overrideWithValue(messagesRepoProvider, std::make_shared<MessagesRepo>(sync));

  ChatMessages thread;
  Subscription watching =
      sync->watch(chat, [&](ChatMessages items) { thread = std::move(items); });
  const QString path = files.filePath("report.pdf");
  {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(200 * 1024, 'r'));
  }
  const std::string key = test::await(sync->sendMedia(
      chat, MediaDraft{.path = path, .kind = "file", .mime = "application/pdf", .name = "r.pdf"}));
  // The upload opened, so the message is stored at the service; its parts are held back.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<UploadView> view = sync->upload(key);
        return view && view->problem == UploadProblem::limit && !thread.empty() &&
               thread.back().key == key && !thread.back().pending;
      },
      10000));

  QWidget window;
  window.resize(400, 300);
  MediaBodyInput in;
  in.container = &container;
  in.item = thread.back();
  in.mine = true;
  auto* body = new MediaBody(in, &window);
  auto* note = new MediaNote(in, &window);
  note->move(0, 100);
  window.show();
  auto* ring = body->findChild<UploadRing*>();
  ASSERT_NE(ring, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return ring->view() && ring->view()->problem == UploadProblem::limit && ring->isVisible();
      },
      10000));
  EXPECT_TRUE(ring->stalled());
  EXPECT_EQ(ring->tint(), lookOf(ring).appAccent);
  EXPECT_EQ(ring->accessibleName(), "Uploading");
  EXPECT_EQ(ring->accessibleDescription(), uploadPercent(ring->view()->progress));
  ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }, 5000));
  EXPECT_EQ(note->text(), t(QLocale("en"), "media.uploadQueued"));

  // Cancelling asks; saying no leaves it be.
  // The dialog just asked (one that answered may still be fading out).
  const auto asking = [&]() -> QWidget* {
    const QList<QWidget*> all = window.findChildren<QWidget*>("ask");
    return all.isEmpty() ? nullptr : all.back();
  };
  ring->click();
  auto* overlay = asking();
  ASSERT_NE(overlay, nullptr);
  overlay->findChild<QPushButton*>("ask-cancel")->click();
  test::flushEvents();
  EXPECT_EQ(thread.back().key, key);

  ring->click();
  overlay = asking();
  ASSERT_NE(overlay, nullptr);
  overlay->findChild<QPushButton*>("ask-ok")->click();
  // The engine's own waits run on the manual clock: moved on whenever something waits.
  const auto gone = [&] { return thread.empty() || thread.back().key != key; };
  QDeadlineTimer deadline(10'000);
  while (!gone() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (clock.msUntilNext() >= 0) clock.advance(clock.msUntilNext());
  }
  ASSERT_TRUE(gone());
  EXPECT_FALSE(sync->upload(key).has_value() && uploadActive(sync->upload(key)));

  watching.cancel();
  test::await(sync->close());
  socket->close();
  test::await(sync->database()->close());
}

}  // namespace
}  // namespace mirelvoss
