// The call layer and the call page over a real call store on the fake room, under a small
// router with a shell, "/call" and a page to open from the notice, and a toast host on the
// manual clock: the ring-back, one page at a time, the bar with its ticker, notes, the
// microphone dialogs, the ended toast of a minimized call, the page's wait for an accepted
// call, back, and the chat action.
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/call/call_tone.h"
#include "app/core/sync/chat_live.h"
#include "app/core/theme/platform_look.h"
#include "app/features/call/call_bar.h"
#include "app/features/call/call_frames.h"
#include "app/features/call/call_layer.h"
#include "app/features/call/call_page.h"
#include "app/features/call/incoming_screen.h"
#include "app/features/call/mic_dialog.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/toast.h"
#include "app/features/shell/routes.h"
#include "app/features/shell/shell.h"
#include "base/provider_scope.h"
#include "base/router/router.h"
#include "tests/app/core/call/fake_tone_player.h"
#include "tests/app/features/call/call_screen_fixture.h"
#include "tests/support/screens.h"

namespace mirelvoss::call_layer_test {
namespace {

using test::flushEvents;
using test::kPeer;

QWidget* namedPage(const char* name) {
  auto* page = new QLabel(QString::fromLatin1(name));
  page->setObjectName(name);
  page->setAutoFillBackground(true);
  return page;
}

class CallLayerTest : public test::CallScreenTest {
 protected:
  void SetUp() override {
    test::CallScreenTest::SetUp();
    platformLook().set({.dark = false, .reduceMotion = true});
    ChatSummary summary;
    summary.id = "chat1";
    summary.other = ChatSummaryOther{};
    summary.other->id = kPeer;
    summary.other->displayName = "Ben Okafor";
    container().overrideWithValue(chatListProvider, AsyncValue<ChatList>::data(ChatList{summary}));
    container().overrideWithValue(chatLiveProvider, std::shared_ptr<ChatLive>());
    container().overrideWithValue(tonePlayerFactoryProvider, test::fakeTonePlayers(tones));
    container().overrideWithValue(callVideoFramesProvider, test::patternFrames());
    prepareRoom = [this](test::FakeCallRoom& room) {
      room.local = local;
      room.remote = remote;
    };

    ProviderContainer* c = &container();
    Router::Options options;
    options.routes = {
        Route::shell(
            [](const RouteState&, QWidget* navigator) -> QWidget* {
              return new CallLayer(navigator);
            },
            {Route::page(
                "/home", [](const RouteState&) { return namedPage("home"); },
                {Route::page("chat/:id", [](const RouteState&) { return namedPage("chat"); })})}),
        Route::page(
            "/call",
            [c](const RouteState& state) -> QWidget* {
              std::optional<QString> id;
              if (state.extra.typeId() == QMetaType::QString) id = state.extra.toString();
              return new CallPage(*c, id, false);
            },
            {}, true),
        Route::page("/legal/:slug", [](const RouteState&) { return namedPage("legal"); }),
    };
    options.initialLocation = "/home";
    options.pageHost = makePageStackHost;
    router_ = std::make_unique<Router>(std::move(options));
    root_ = new Toasts(router_->widget(), nullptr, clock);
    ProviderScope::attach(root_, c);
    root_->resize(420, 760);
    root_->show();
    flushEvents();
    layer_ = root_->findChild<CallLayer*>();
    ASSERT_NE(layer_, nullptr);
  }
  void TearDown() override {
    delete root_;
    router_.reset();
    flushEvents();
    platformLook().set({});
  }

  Router& router() { return *router_; }
  QString where() { return router_->location().toString(); }
  int pages() { return CallPage::count(&container()); }
  CallPage* page() { return test::shown<CallPage>(root_, "call-page"); }
  QString toastText() { return root_->pill() ? root_->pillLines().join(' ') : QString(); }
  // The active call "c1", placed here from chat1.
  void activeOnPage(bool video = false) {
    activeCall(video);
    flushEvents();
    ASSERT_NE(page(), nullptr);
  }
  QStringList toneCalls() { return std::exchange(tones->calls, {}); }

  std::shared_ptr<test::ToneRecord> tones = std::make_shared<test::ToneRecord>();
  std::unique_ptr<Router> router_;
  Toasts* root_ = nullptr;
  CallLayer* layer_ = nullptr;
};

TEST_F(CallLayerTest, RingBackPlaysWhileTheOtherSideRingsEvenMinimized) {
  ASSERT_TRUE(start("chat1"));
  flushEvents();
  EXPECT_FALSE(layer_->ringingBack());
  serve(callState("c1", "ringing"));
  EXPECT_TRUE(layer_->ringingBack());
  EXPECT_EQ(toneCalls(), (QStringList{"loop", "play sounds/ringtone.wav 0.6"}));

  // The page closes behind the bar; the ring-back does not follow the page.
  store->minimize();
  flushEvents();
  EXPECT_TRUE(layer_->ringingBack());
  EXPECT_TRUE(toneCalls().isEmpty());

  serve(token("c1"));
  serve(callState("c1", "active"));
  EXPECT_FALSE(layer_->ringingBack());
  EXPECT_EQ(toneCalls(), QStringList{"stop"});
}

TEST_F(CallLayerTest, OnePageOpensByItselfAndClosesBehindTheBarWhichRestoresIt) {
  activeOnPage();
  EXPECT_EQ(where(), "/call");
  EXPECT_EQ(pages(), 1);
  EXPECT_NE(page()->callScreen(), nullptr);
  EXPECT_EQ(page()->callScreen()->inputs().name, "Ben Okafor");

  // Another open, twice in one turn, pushes nothing.
  CallPage::openWith(router(), QString("c1"));
  CallPage::openWith(router(), std::nullopt);
  flushEvents();
  EXPECT_EQ(pages(), 1);
  EXPECT_EQ(where(), "/call");

  // Minimized: the page goes and the bar shows with the running time.
  clock.advance(5'000);
  store->minimize();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  EXPECT_EQ(where(), "/home");
  CallBar* bar = layer_->bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->label(), "Ongoing call · 0:05");
  EXPECT_TRUE(bar->ticking());
  clock.advance(1'000);
  EXPECT_EQ(bar->text(), "Ongoing call · 0:06");

  // A click brings the call back and the page opens again.
  QTest::mouseClick(bar, Qt::LeftButton);
  flushEvents();
  EXPECT_FALSE(view().minimized);
  EXPECT_EQ(layer_->bar(), nullptr);
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(where(), "/call");
}

TEST_F(CallLayerTest, TheBarSaysWhatAMinimizedCallIsDoing) {
  serve(ringing("c1", kPeer));
  flushEvents();
  ASSERT_NE(page(), nullptr);
  EXPECT_NE(page()->incomingScreen(), nullptr);
  store->minimize();
  flushEvents();
  ASSERT_NE(layer_->bar(), nullptr);
  EXPECT_EQ(layer_->bar()->label(), "Incoming call");
  store->restore();
  flushEvents();

  ASSERT_TRUE(store->accept("c1"));
  store->minimize();
  flushEvents();
  ASSERT_NE(layer_->bar(), nullptr);
  EXPECT_EQ(layer_->bar()->label(), "Ongoing call");  // connecting: not answered yet
}

TEST_F(CallLayerTest, ACallThatEndsMinimizedToastsHowItEnded) {
  activeOnPage();
  clock.advance(65'000);
  store->minimize();
  flushEvents();
  serve(callState("c1", "ended", test::kMe, "chat1", "completed"));
  flushEvents();
  EXPECT_EQ(layer_->bar(), nullptr);
  EXPECT_EQ(toastText(), "Voice call · 1:05");
  clock.advance(kToastDurationMs);
  EXPECT_EQ(root_->pill(), nullptr);
}

TEST_F(CallLayerTest, ACallThatEndsOnItsPageShowsTheEndThereWithoutAToast) {
  activeOnPage();
  serve(callState("c1", "ended", test::kMe, "chat1", "completed"));
  flushEvents();
  EXPECT_EQ(root_->pill(), nullptr);
  // The last view stays until the store is idle, then the page closes once.
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->callScreen()->inputs().view->phase, CallPhase::ended);
  clock.advance(CallStore::kLingerMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  EXPECT_EQ(where(), "/home");
}

TEST(CallLayerReading, ATranslationNoteStaysLongerTheLongerItIs) {
  struct Case {
    int units;
    std::int64_t ms;
  };
  for (const Case& c :
       {Case{0, 5'000}, Case{40, 5'000}, Case{100, 6'000}, Case{117, 7'000}, Case{200, 7'000}}) {
    EXPECT_EQ(readingTime(QString(c.units, QChar('x'))), c.ms) << c.units;
  }
}

TEST_F(CallLayerTest, NotesShowOnceAsToastsTranslationNotesForTheirReadingTime) {
  activeOnPage();
  const Json limit = {{"type", "note"}, {"v", 1}, {"key", "call.translate.limit"}};
  agentSays(limit);
  flushEvents();
  const QString text = t(QLocale("en"), "call.translate.limit");
  EXPECT_EQ(toastText(), text);
  EXPECT_FALSE(view().note.has_value());  // taken from the store
  clock.advance(readingTime(text) - 1);
  EXPECT_NE(root_->pill(), nullptr);
  clock.advance(1);
  EXPECT_EQ(root_->pill(), nullptr);
}

TEST_F(CallLayerTest, OtherNotesShowForTheToastsTimeAndANewNoteOfTheSameKeyAgain) {
  dropSocket();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(store->start("chat2", false));
    flushEvents();
    EXPECT_EQ(toastText(), "No connection. Connect to the internet to call.") << i;
    clock.advance(kToastDurationMs);
    EXPECT_EQ(root_->pill(), nullptr);
  }
}

TEST_F(CallLayerTest, TheMicrophoneDialogsShowOnceAndOpenTheSettings) {
  mic.answer = test::FakeMicrophone::Answer::denied;
  ASSERT_TRUE(start("chat1"));
  flushEvents();
  auto* dialog = test::shown<MicDialog>(root_, "mic-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("mic-dialog-title")->text(), "Microphone not allowed");
  EXPECT_EQ(dialog->findChild<QWidget*>("mic-dialog-settings"), nullptr);
  EXPECT_FALSE(view().dialog.has_value());
  QPointer<MicDialog> alive = dialog;
  click("mic-dialog-ok", dialog);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));

  // The system's switch is off: the settings open from the dialog, which closes.
  clock.advance(CallStore::kLingerMs);
  flushEvents();
  mic.answer = test::FakeMicrophone::Answer::systemOff;
  ASSERT_TRUE(start("chat1"));
  flushEvents();
  dialog = test::shown<MicDialog>(root_, "mic-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("mic-dialog-text")->text(),
            t(QLocale("en"), "native.call.micOffWindows"));
  alive = dialog;
  click("mic-dialog-settings", dialog);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
  EXPECT_EQ(mic.settingsOpened, 1);
  EXPECT_EQ(test::shown<MicDialog>(root_, "mic-dialog"), nullptr);
}

TEST_F(CallLayerTest, APageOpenedForACallThatNeverComesClosesAfter55Seconds) {
  openCallWith(*store, router(), /*accept=*/true, "not-a-call");
  flushEvents();
  CallPage* waiting = page();
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->waiting());
  EXPECT_EQ(waiting->callId(), "not-a-call");
  ASSERT_NE(waiting->callScreen(), nullptr);
  EXPECT_FALSE(waiting->callScreen()->inputs().view.has_value());
  clock.advance(CallPage::kWaitMs - 1);
  flushEvents();
  EXPECT_EQ(page(), waiting);
  clock.advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  EXPECT_EQ(where(), "/home");
}

TEST_F(CallLayerTest, OpenedForAnotherCallWithoutAnsweringThePageOnlyOpens) {
  activeOnPage();
  store->minimize();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  // Not the current call: nothing is restored, and the page has nothing to wait for.
  openCallWith(*store, router(), /*accept=*/false, "other");
  EXPECT_TRUE(view().minimized);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0 && where() == "/home"; }, 3000));
  // The current call: brought back.
  openCallWith(*store, router(), /*accept=*/false, "c1");
  flushEvents();
  EXPECT_FALSE(view().minimized);
  EXPECT_NE(page(), nullptr);
}

TEST_F(CallLayerTest, BackMinimizesARunningCallAndTheChatActionOpensItsChat) {
  activeOnPage();
  QTest::keyClick(page(), Qt::Key_Escape);
  flushEvents();
  EXPECT_TRUE(view().minimized);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  store->restore();
  flushEvents();
  ASSERT_NE(page(), nullptr);

  // What the notice opens lies over the page and goes with it.
  router().push(Routes::legal(u"ai"));
  flushEvents();
  store->minimize();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  EXPECT_EQ(where(), "/home");
  store->restore();
  flushEvents();

  click("call-chat", page());
  ASSERT_TRUE(QTest::qWaitFor([&] { return pages() == 0; }, 3000));
  flushEvents();
  EXPECT_EQ(where(), AppRoutes::chat(u"chat1"));
  EXPECT_TRUE(view().minimized);
  ASSERT_NE(layer_->bar(), nullptr);
}

}  // namespace
}  // namespace mirelvoss::call_layer_test
