// The view-once viewer in the whole program against the local service: under this desktop's
// refusal nothing opens; with a granting host window the guard is taken before the item is
// opened, the countdown runs on the steady clock, "media.close" goes out at the end, and the
// guard is given back only once nothing of the item is on screen.
#include <algorithm>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/media/media_fetch.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/viewer/secret_viewer.h"
#include "app/features/common/in_view.h"
#include "app/platform/platform_providers.h"
#include "localservice/media_events.h"
#include "tests/app/features/chat/viewer/viewer_rig.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

using localservice::Sample;

class SecretViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    service_.addAccount(test::kAna, "ana", "en");
    service_.addAccount(test::kBen, "ben", "en");
    chat_ = service_.openChat(test::kAna, test::kBen);
  }

  // Starts the program with the guard given and opens the chat.
  ChatScreen* start(test::GuardRig& guard) { return startIn(app_, guard, wall_); }
  ChatScreen* startIn(test::ChatApp& app, test::GuardRig& guard, Clock& wall) {
    app.beforeStart = [&](ProviderContainer& c) {
      c.overrideWithValue(screenGuardProvider, &guard.guard);
      c.overrideWithValue(viewingClockProvider, SteadyMs([this] { return steady_.now(); }));
      c.overrideWithValue(storeClockProvider, &wall);
      c.overrideWith(mediaFetchLimitsProvider, [this](Ref) { return limits_; });
    };
    if (!app.start()) return nullptr;
    return qobject_cast<ChatScreen*>(app.openChat(chat_));
  }

  // The thread's item of the message, once the page has it.
  std::optional<ChatMessage> itemOf(ChatScreen* screen, const std::string& id) {
    std::optional<ChatMessage> found;
    (void)QTest::qWaitFor(
        [&] {
          for (const ChatMessage& item : screen->messages()) {
            if (item.message.id == id && item.message.secret && item.message.secret->ready) {
              found = item;
            }
          }
          return found.has_value();
        },
        10000);
    return found;
  }

  std::string stateOf(ChatScreen* screen, const std::string& id) {
    for (const ChatMessage& item : screen->messages()) {
      if (item.message.id == id && item.message.secret) return item.message.secret->state.value;
    }
    return {};
  }

  SecretViewer* viewer() { return app_.root().findChild<SecretViewer*>(); }

  test::GuardRig& guardOf(bool granting) { return guard_.emplace(granting); }

  test::LocalService service_;
  std::string chat_;
  // What the program reads outlives it, also when a test stops half-way.
  test::SteadyRig steady_;
  test::ShiftedClock wall_;
  MediaFetchLimits limits_;
  std::optional<test::GuardRig> guard_;
  test::ChatApp app_{service_, test::kAna};
};

TEST_F(SecretViewerTest, ThisDesktopCannotProtectSoNothingOpens) {
  test::GuardRig& guard = guardOf(false);
  const std::string id = test::postSecret(service_, chat_, Sample::jpeg, "once");
  ChatScreen* screen = start(guard);
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);

  screen->bubbleContext()->actions.openMedia(*item);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return app_.toast() == t(test::english(), "native.secret.cantProtect"); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }, 5000));
  EXPECT_FALSE(SecretViewer::busy(QString::fromStdString(chat_), item->key));
  // No "media.open" reached the service: the item is sealed for both.
  test::flushEvents();
  EXPECT_FALSE(service_.service().mediaEvents().isOpenFor(
      item->message.media ? item->message.media->id : std::string("none"),
      service_.accountId(test::kAna)));
  EXPECT_EQ(stateOf(screen, id), "sealed");
  EXPECT_EQ(guard.affinity(), host::kAffinityNone);
}

TEST_F(SecretViewerTest, ATimedPhotoCountsDownOnTheSteadyClockAndClosesOnce) {
  test::GuardRig& guard = guardOf(true);
  const std::string id = test::postSecret(service_, chat_, Sample::jpeg, 5, "look");
  ChatScreen* screen = start(guard);
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);

  screen->bubbleContext()->actions.openMedia(*item);
  screen->bubbleContext()->actions.openMedia(*item);  // the busy key ignores it
  QPointer<SecretViewer> shown = viewer();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(app_.root().findChildren<SecretViewer*>().size(), 1);
  // Protected before the service is asked; the item is shown only after its answer.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (stateOf(screen, id) == "opened") {
          EXPECT_EQ(guard.affinity(), host::kAffinityExclude);
        }
        return shown->shownContent();
      },
      10000));
  EXPECT_EQ(guard.affinity(), host::kAffinityExclude);
  EXPECT_EQ(shown->secondsLeft(), 5);
  test::flushEvents();
  test::saveShot(app_.root(), test::kScreens, QStringLiteral("viewer-secret-timed"));
  EXPECT_EQ(shown->findChild<QLabel*>("secret-note")->text(),
            "look \u00B7 " + t(test::english(), "secret.timeDeletes"));

  // Real time passes too: under load the count may already be lower.
  steady_.skippedMs += 1500;
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown->secondsLeft() <= 4; }, 2000));
  // Setting the wall clock back an hour changes nothing.
  wall_.shiftMs = -3'600'000;
  steady_.skippedMs += 3600;
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown->ended(); }, 2000));
  EXPECT_TRUE(shown->fetchedBytes().count('\0') == shown->fetchedBytes().size());
  // The guard is given back only once nothing of the item is on screen.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (guard.affinity() == host::kAffinityNone && shown) {
          EXPECT_FALSE(shown->shownContent());
        }
        return guard.affinity() == host::kAffinityNone;
      },
      5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !SecretViewer::busy(QString::fromStdString(chat_), item->key); }, 5000));
  // "media.close" reached the service: the item is used up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(screen, id) == "expired"; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }, 5000));
}

// A view-once video (the demo's clip: a second of H.264 and of a 440 Hz tone) plays with its
// sound, and falls silent the moment the viewer closes. Heard at a speaker of the test's own:
// the test sound server's default speaker also plays what other test programs play.
TEST_F(SecretViewerTest, AViewOnceVideoIsHeard) {
  if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  test::OwnDefaultDevices devices{"secret"};
  test::Heard speaker(devices.speaker);
  ASSERT_TRUE(speaker.recording());
  test::GuardRig& guard = guardOf(true);
  const std::string id = test::postSecret(service_, chat_, Sample::mp4, "once");
  ChatScreen* screen = start(guard);
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  const std::size_t from = speaker.settle();
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<SecretViewer> shown = viewer();
  ASSERT_NE(shown, nullptr);
  // Played round three times (it loops), each round heard whole; closed as the fourth begins,
  // and everything it holds given back before the program goes.
  constexpr int kRounds = 3;
  int rounds = 0;
  std::int64_t furthest = 0;
  test::Sounded sounded;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (!shown || !shown->player()) return false;
        const std::int64_t at = shown->player()->value().positionMs;
        if (at < furthest) ++rounds;
        if (rounds == 0) sounded.see(at);
        furthest = at;
        return rounds >= kRounds;
      },
      30'000));
  ASSERT_TRUE(sounded.seen());
  const double beforeClose = sounded.seconds();
  QTest::keyClick(shown, Qt::Key_Escape);
  speaker.settle();
  const double heard = speaker.secondsOf(440, from);
  std::printf("[heard] view-once video, %d rounds of 1.00 s: %.2f s, of it %.2f s after closing\n",
              kRounds, heard, std::max(0.0, heard - beforeClose));
  EXPECT_GE(heard, 0.9 * kRounds);
  // Silent at once when closed.
  EXPECT_LE(heard - beforeClose, 0.2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.affinity() == host::kAffinityNone; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !SecretViewer::busy(QString::fromStdString(chat_), item->key); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }, 5000));
}

TEST_F(SecretViewerTest, HidingTheWindowEndsAViewOnceViewing) {
  test::GuardRig& guard = guardOf(true);
  const std::string id = test::postSecret(service_, chat_, Sample::jpeg, "once");
  ChatScreen* screen = start(guard);
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<SecretViewer> shown = viewer();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown->shownContent(); }, 10000));
  EXPECT_FALSE(shown->secondsLeft().has_value());

  app_.container().read(appLifecycleProvider)->set(AppLifecycle::inactive);
  test::flushEvents();
  EXPECT_FALSE(shown->ended());  // losing the focus alone is no reason
  app_.container().read(appLifecycleProvider)->set(AppLifecycle::hidden);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || shown->ended(); }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(screen, id) == "expired"; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.affinity() == host::kAffinityNone; }, 5000));
}

// The program torn down while a viewing lets go: the clock and the guard it was given go with
// the program, and the viewing's last steps touch neither.
TEST_F(SecretViewerTest, AViewingThatOutlivesTheProgramTouchesNothingItWasGiven) {
  auto guard = std::make_unique<test::GuardRig>(true);
  auto wall = std::make_unique<test::ShiftedClock>();
  auto app = std::make_unique<test::ChatApp>(service_, test::kAna);
  const std::string id = test::postSecret(service_, chat_, Sample::jpeg, "once");
  ChatScreen* screen = startIn(*app, *guard, *wall);
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<SecretViewer> shown = app->root().findChild<SecretViewer*>();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown->shownContent(); }, 10000));

  shown->end();
  app.reset();
  guard.reset();
  wall.reset();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !SecretViewer::busy(QString::fromStdString(chat_), item->key); }, 5000));
}

TEST_F(SecretViewerTest, APhotoThatFailsToLoadIsNotUsedUp) {
  test::GuardRig& guard = guardOf(true);
  const std::string id = test::postSecret(service_, chat_, Sample::jpeg, "once");
  limits_.secretMax = 16;  // the photo is too large to fetch
  ChatScreen* screen = start(guard);
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  screen->bubbleContext()->actions.openMedia(*item);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return app_.toast() == t(test::english(), "native.secret.failed"); }, 10000));
  const QString chatId = QString::fromStdString(chat_);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !SecretViewer::busy(chatId, item->key); }, 5000));
  EXPECT_EQ(guard.affinity(), host::kAffinityNone);
  // No "media.close": the item stays opened and opens again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(screen, id) == "opened"; }, 5000));
  test::flushEvents();
  EXPECT_EQ(stateOf(screen, id), "opened");

  limits_ = MediaFetchLimits{};
  app_.container().invalidate(mediaFetchLimitsProvider);
  item = itemOf(screen, id);
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<SecretViewer> again = viewer();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return again && again->shownContent(); }, 10000));
  again->end();
  ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(screen, id) == "expired"; }, 5000));
}

}  // namespace
}  // namespace mirelvoss
