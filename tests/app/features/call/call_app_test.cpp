// Calls in the whole program against the local service, as a user has them: the scripted peer
// calls while the chat is open, the incoming screen shows over it, the call is answered and
// carries real media through the WebRTC room (test tones and a test picture on loopback), the
// agent's captions show, the call is minimized behind the bar and brought back, and hung up;
// a call placed from the chat's header plays the ring-back until it is answered and toasts how
// it ended while minimized. The phone-only pieces never come to life. The calls' timers run
// on a manual clock; the tones play on the platform's player, heard on the speaker of the test
// sound server when there is one.
//
// The gallery part renders the bar over the chats shell, the incoming screen over a chat and
// the microphone dialog to PNG files (under the temporary folder, "mirelvoss-screens"), in
// English and Arabic.
#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <tuple>

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/call/call_prefs.h"
#include "app/core/call/call_providers.h"
#include "app/core/call/call_tone.h"
#include "app/core/call/webrtc/webrtc_call_room.h"
#include "app/core/i18n/t.h"
#include "app/core/net/activity.h"
#include "app/core/session/store/session_store.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/call/call_bar.h"
#include "app/features/call/call_layer.h"
#include "app/features/call/call_page.h"
#include "app/features/call/call_screen.h"
#include "app/features/call/incoming_screen.h"
#include "app/features/call/mic_dialog.h"
#include "app/features/call/phone_call_views.h"
#include "app/features/call/video_view.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/notify/notify_wiring.h"
#include "app/features/shell/routes.h"
#include "app/platform/phone_bridge.h"
#include "base/manual_clock.h"
#include "localservice/room.h"
#include "tests/app/core/call/call_fixture.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss::call_app_test {
namespace {

using test::flushEvents;

constexpr int kMediaWaitMs = 20'000;

// What one side hears: the loudness of the last tenth of a second.
struct Ear {
  std::deque<float> recent;
  void take(const std::vector<float>& samples) {
    recent.insert(recent.end(), samples.begin(), samples.end());
    while (recent.size() > std::size_t(WebRtcMedia::kTapRate / 10)) recent.pop_front();
  }
  double rms() const {
    if (recent.empty()) return 0;
    double sum = 0;
    for (float s : recent) sum += s * s;
    return std::sqrt(sum / double(recent.size()));
  }
};

WebRtcMedia testMedia(int hz, Ear& ear, bool camera) {
  WebRtcMedia media;
  media.audioSource = "audiotestsrc is-live=true wave=sine freq=" + std::to_string(hz);
  if (camera) media.videoSource = "videotestsrc is-live=true pattern=ball";
  // The samples come last, whether or not the tap also names the member they came from.
  media.audioTap = [&ear](auto&&... args) {
    ear.take(std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...)));
  };
  media.iceAddresses = {"127.0.0.1"};
  return media;
}

class CallsInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    ana = service.addAccount(test::kAna, "ana", anaLang);
    ben = service.addAccount({.email = test::kBen,
                              .username = "ben",
                              .displayName = "Ben Okafor",
                              .lang = "de",
                              .scripted = true});
    chat = service.openChat(test::kAna, test::kBen);
    room().setTiming({.paceMs = 1'000});
  }
  void TearDown() override {
    if (benRoom_) test::await(benRoom_->disconnect());
    benRoom_.reset();
    root_.reset();
    run_.reset();
    flushEvents();
    platformLook().set({});
  }

  // The program signed in as ana, on the chat list.
  void start(int width = 1000) {
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service.sessionFor(test::kAna));
    run_ = std::make_unique<test::AppRun>(service.baseUrl(), secrets_, SystemClock::instance(),
                                          nullptr, cache_.path());
    ProviderContainer& c = run_->container;
    c.overrideWithValue(callClockProvider, static_cast<Clock*>(&callClock));
    c.overrideWithValue(callMicrophoneProvider, static_cast<Microphone*>(&mic));
    c.overrideWithValue(callRoomFactoryProvider,
                        webRtcCallRoomFactory(testMedia(440, atAna, /*camera=*/true)));
    root_ = std::make_unique<MirelvossApp>(c);
    root_->resize(width, 720);
    root_->show();
    ASSERT_TRUE(test::waitForLocation(router(), "/home"));
  }
  void openChat() {
    router().go(AppRoutes::chat(QString::fromStdString(chat)));
    ASSERT_TRUE(test::waitForLocation(router(), AppRoutes::chat(QString::fromStdString(chat))));
    ASSERT_TRUE(waitFor([&] { return shown("call-voice") != nullptr; }));
    // The chat list names the other person on the call screens.
    ASSERT_TRUE(waitFor([&] {
      return run_->container.read(chatSummaryProvider(QString::fromStdString(chat))).has_value();
    }));
  }

  Router& router() { return *run_->container.read(routerProvider); }
  CallStore& store() { return *run_->container.read(callStoreProvider); }
  const CallView& view() { return store().value(); }
  localservice::Room& room() { return service.service().room(); }
  QWidget* shown(const char* name) { return test::shown(root_.get(), name); }
  int pages() { return CallPage::count(&run_->container); }
  CallPage* page() { return test::shown<CallPage>(root_.get(), "call-page"); }
  CallLayer* layer() { return root_->findChild<CallLayer*>(); }
  QString toastText() {
    Toasts* toasts = root_->findChild<Toasts*>();
    return toasts && toasts->pill() ? toasts->pillLines().join(' ') : QString();
  }
  bool waitFor(const std::function<bool()>& condition, int ms = 8000) {
    return QTest::qWaitFor(condition, ms);
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isEnabled());
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  }
  // A click where a person clicks, on the middle of the widget: the window takes it, so
  // whatever lies over the widget there gets it.
  void clickAsAPerson(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QWidget* window = w->window();
    const QPoint at = w->mapTo(window, QPoint(w->width() / 2, w->height() / 2));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
  }

  // Ben's side of the call's room, with his own tone, unless the service's peer is in it.
  void benJoins(const std::string& callId, bool camera = false) {
    ASSERT_TRUE(waitFor([&] { return !room().address(callId).empty(); }));
    const std::vector<std::string> members = room().members(callId);
    if (std::find(members.begin(), members.end(), ben) != members.end()) return;
    benRoom_ = std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()),
                                                testMedia(660, atBen, camera));
    test::await(benRoom_->openMic());
    test::await(benRoom_->connect(room().address(callId), room().issueToken(callId, ben)));
    test::await(benRoom_->publishMic(true));
    if (camera) {
      ASSERT_TRUE(test::await(benRoom_->publishCamera(CallFacing::front, CallVideoProfile::saver)));
    }
  }
  // The call screen's picture of the other person (not the self view's).
  VideoView* remotePicture() {
    CallScreen* screen = page() ? page()->callScreen() : nullptr;
    return screen ? screen->findChild<VideoView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  }
  bool ringingBack() {
    auto tone = std::dynamic_pointer_cast<AssetCallTone>(run_->container.read(callToneProvider));
    return tone && tone->playing();
  }
  // Whether the test's own speaker plays a tone now; true without a sound server.
  bool heardOnSpeaker() {
    if (!speaker_) return true;
    double loudest = 0;
    const bool heard = waitFor([&] {
      loudest = std::max(loudest, speaker_->listen().second);
      return loudest > 0.05;
    });
    if (!heard) ADD_FAILURE() << "nothing heard on the speaker; loudest " << loudest;
    return heard;
  }

  std::string anaLang = "en";
  ManualClock serviceClock{QDateTime::currentMSecsSinceEpoch()};
  test::LocalService service{&serviceClock};
  std::string ana, ben, chat;
  ManualClock callClock{QDateTime::currentMSecsSinceEpoch()};
  test::FakeMicrophone mic;
  std::optional<test::OwnDefaultDevices> own_ =
      test::soundServerAnswers() ? std::make_optional<test::OwnDefaultDevices>("calls")
                                 : std::nullopt;
  std::optional<test::TestPipeline> speaker_ =
      own_ ? std::optional(test::listenAt(own_->speaker)) : std::nullopt;
  Ear atAna, atBen;
  std::shared_ptr<WebRtcCallRoom> benRoom_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  QTemporaryDir cache_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(CallsInTheApp, ThePeerCallsTheyTalkMinimizeComeBackAndHangUp) {
  start();
  openChat();

  // Ben calls: the incoming screen comes over the chat by itself.
  service.service().calls().start(localservice::Actor{ben},
                                  ClientCallStart{.chatId = chat, .video = false});
  ASSERT_TRUE(waitFor([&] { return page() && shown("incoming-screen"); }));
  EXPECT_EQ(router().location().path(), "/call");
  EXPECT_EQ(pages(), 1);
  const std::string callId = *view().callId;

  // A second "/call" never opens, however it is asked for.
  CallPage::openWith(router(), QString::fromStdString(callId));
  CallPage::open(layer());
  flushEvents();
  EXPECT_EQ(pages(), 1);

  click(shown("incoming-accept"));
  benJoins(callId);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::active; }, kMediaWaitMs));
  ASSERT_TRUE(waitFor([&] { return shown("call-screen") != nullptr; }));
  EXPECT_EQ(page()->callScreen()->inputs().name, "Ben Okafor");
  // Each hears the other's tone.
  EXPECT_TRUE(waitFor([&] { return atAna.rms() > 0.05 && atBen.rms() > 0.05; }, kMediaWaitMs));

  // The agent speaks for both; the captions show.
  for (int i = 0; i < 3; ++i) serviceClock.advance(1'000);
  ASSERT_TRUE(waitFor([&] { return shown("call-captions") && !view().captions.empty(); }));
  EXPECT_NE(test::shown(page(), ("caption-" + view().captions[0].id).c_str()), nullptr);
  // The AI voice is explained over the call, the first time it is heard.
  EXPECT_TRUE(waitFor([&] { return shown("ai-voice-explainer") != nullptr; }));

  // Minimized while it is explained (the call's controls work beside it): the page goes, the
  // bar counts the seconds: from when each said the other's media reaches them, which may come
  // a little after the tones do.
  ASSERT_TRUE(waitFor([&] { return view().talkingSince.has_value(); }, kMediaWaitMs));
  callClock.advance(3'000);
  clickAsAPerson(shown("call-minimize"));
  ASSERT_TRUE(waitFor([&] { return pages() == 0 && layer()->bar(); }));
  CallBar* bar = layer()->bar();
  EXPECT_EQ(bar->text(), "Ongoing call · 0:03");
  callClock.advance(1'000);
  EXPECT_EQ(bar->text(), "Ongoing call · 0:04");
  EXPECT_EQ(router().location().toString(), AppRoutes::chat(QString::fromStdString(chat)));

  // Back to the call, and hung up: the ended text shows until the page closes.
  click(bar);
  ASSERT_TRUE(waitFor([&] { return page() && shown("call-screen"); }));
  click(shown("call-end"));
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::ended; }));
  flushEvents();
  auto* status = test::shown<QLabel>(page(), "call-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Voice call · 0:04");
  callClock.advance(CallStore::kLingerMs);
  ASSERT_TRUE(waitFor([&] { return pages() == 0; }));
  EXPECT_TRUE(test::waitForLocation(router(), AppRoutes::chat(QString::fromStdString(chat))));
  EXPECT_EQ(toastText(), "");
  // What explained the call's voice went with the call.
  flushEvents();
  EXPECT_EQ(shown("ai-voice-explainer"), nullptr);
}

TEST_F(CallsInTheApp, ACallFromTheHeaderRingsBackUntilAnsweredAndToastsItsEndMinimized) {
  start();
  openChat();
  click(shown("call-voice"));
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::outgoing && view().rung; }));
  ASSERT_TRUE(waitFor([&] { return page() != nullptr; }));
  EXPECT_TRUE(layer()->ringingBack());
  EXPECT_TRUE(ringingBack());
  EXPECT_TRUE(heardOnSpeaker());
  // The agent is in the room while it rings: nothing is explained before a voice is heard.
  ASSERT_TRUE(waitFor([&] { return view().agent; }));
  flushEvents();
  EXPECT_EQ(shown("ai-voice-explainer"), nullptr);

  // The peer answers after its ring time: the ring-back stops.
  const std::string callId = *view().callId;
  serviceClock.advance(localservice::PeerTiming{}.answerMs);
  ASSERT_TRUE(waitFor([&] { return view().phase != CallPhase::outgoing; }));
  EXPECT_FALSE(layer()->ringingBack());
  EXPECT_FALSE(ringingBack());
  benJoins(callId);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::active; }, kMediaWaitMs));
  // The call's length counts once each hears the other.
  ASSERT_TRUE(waitFor([&] { return view().talkingSince.has_value(); }, kMediaWaitMs));

  // Minimized, then the peer hangs up: the toast says how it ended.
  callClock.advance(65'000);
  click(shown("call-minimize"));
  ASSERT_TRUE(waitFor([&] { return pages() == 0 && layer()->bar(); }));
  serviceClock.advance(localservice::PeerTiming{}.hangUpMs);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::ended; }));
  EXPECT_TRUE(waitFor([&] { return toastText() == "Voice call · 1:05"; }));
  EXPECT_EQ(layer()->bar(), nullptr);
  EXPECT_EQ(pages(), 0);
}

TEST_F(CallsInTheApp, APageOpenedForAnUnknownCallClosesAfter55Seconds) {
  start();
  openChat();
  openCallWith(store(), router(), /*accept=*/true, "no-such-call");
  ASSERT_TRUE(waitFor([&] { return page() != nullptr; }));
  EXPECT_TRUE(page()->waiting());
  ASSERT_NE(shown("call-screen"), nullptr);
  callClock.advance(CallPage::kWaitMs);
  ASSERT_TRUE(waitFor([&] { return pages() == 0; }));
  EXPECT_TRUE(test::waitForLocation(router(), AppRoutes::chat(QString::fromStdString(chat))));
}

TEST_F(CallsInTheApp, NothingOfThePhoneComesToLife) {
  start();
  openChat();
  ProviderContainer& c = run_->container;
  EXPECT_EQ(c.read(androidNativeProvider), nullptr);
  EXPECT_EQ(c.read(androidNotifyProvider), nullptr);
  EXPECT_EQ(c.read(androidRingProvider), nullptr);
  service.service().calls().start(localservice::Actor{ben},
                                  ClientCallStart{.chatId = chat, .video = true});
  ASSERT_TRUE(waitFor([&] { return shown("incoming-accept") != nullptr; }));
  click(shown("incoming-accept"));
  benJoins(*view().callId, /*camera=*/true);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::active; }, kMediaWaitMs));
  ASSERT_TRUE(waitFor([&] { return shown("call-screen") != nullptr; }));
  // His camera's frames reach the call screen.
  ASSERT_TRUE(
      waitFor([&] { return remotePicture() && !remotePicture()->frame().isNull(); }, kMediaWaitMs));
  EXPECT_TRUE(remotePicture()->isVisible());

  // The route button takes no space; the call is never in picture-in-picture and nothing
  // marks the user away for it.
  auto* route = page()->findChild<AudioRouteButton*>("call-route");
  ASSERT_NE(route, nullptr);
  EXPECT_FALSE(route->isVisible());
  EXPECT_EQ(route->width(), 0);
  EXPECT_FALSE(c.read(pictureInPictureProvider)->value());
  EXPECT_TRUE(c.read(awayProvider)->value().empty());
  click(shown("call-end"));
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::ended; }));
  for (const auto& [key, value] : secrets_->values) {
    EXPECT_FALSE(key.startsWith("android_")) << key.toStdString();
  }
  for (const QString& call : secrets_->calls) {
    EXPECT_FALSE(call.contains("android_")) << call.toStdString();
  }
}

// With the service's media on (as the demo runs it), the scripted peer answers a video call in
// the room with its own tone and test picture.
TEST_F(CallsInTheApp, TheScriptedPeerAnswersWithItsToneAndPicture) {
  room().enableMedia();
  start();
  openChat();
  click(shown("call-video"));
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::outgoing && view().rung; }));
  serviceClock.advance(localservice::PeerTiming{}.answerMs);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::active; }, kMediaWaitMs));
  EXPECT_TRUE(waitFor([&] { return atAna.rms() > 0.05; }, kMediaWaitMs));
  ASSERT_TRUE(
      waitFor([&] { return remotePicture() && !remotePicture()->frame().isNull(); }, kMediaWaitMs));
  test::saveShot(*root_, test::kScreens, QStringLiteral("call-scripted-peer-en"));
  click(shown("call-end"));
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::ended; }));
}

// Two programs in one process, each signed in as its own person: the second calls the first
// with video, and each sees and hears the other through the room.
TEST_F(CallsInTheApp, TwoProgramsCallEachOtherAndEachSeesAndHearsTheOther) {
  service.addAccount({.email = "carl@example.test", .username = "carl", .displayName = "Carl"});
  const std::string carlChat = service.openChat(test::kAna, "carl@example.test");
  start();

  Ear atCarl;
  auto carlSecrets = std::make_shared<test::MemorySecretStore>();
  carlSecrets->values[SessionStore::kCookieKey] =
      QString::fromStdString(service.sessionFor("carl@example.test"));
  QTemporaryDir carlCache;
  auto carlRun = std::make_unique<test::AppRun>(service.baseUrl(), carlSecrets,
                                                SystemClock::instance(), nullptr, carlCache.path());
  ProviderContainer& c = carlRun->container;
  ManualClock carlClock{QDateTime::currentMSecsSinceEpoch()};
  test::FakeMicrophone carlMic;
  c.overrideWithValue(callClockProvider, static_cast<Clock*>(&carlClock));
  c.overrideWithValue(callMicrophoneProvider, static_cast<Microphone*>(&carlMic));
  c.overrideWithValue(callRoomFactoryProvider,
                      webRtcCallRoomFactory(testMedia(660, atCarl, /*camera=*/true)));
  auto carl = std::make_unique<MirelvossApp>(c);
  carl->resize(900, 720);
  carl->show();
  Router& carlRouter = *c.read(routerProvider);
  ASSERT_TRUE(test::waitForLocation(carlRouter, "/home"));
  carlRouter.go(AppRoutes::chat(QString::fromStdString(carlChat)));
  ASSERT_TRUE(waitFor([&] { return test::shown(carl.get(), "call-video") != nullptr; }));

  click(test::shown(carl.get(), "call-video"));
  ASSERT_TRUE(waitFor([&] { return shown("incoming-accept") != nullptr; }));
  click(shown("incoming-accept"));
  CallStore& carlStore = *c.read(callStoreProvider);
  ASSERT_TRUE(waitFor(
      [&] {
        return view().phase == CallPhase::active && carlStore.value().phase == CallPhase::active;
      },
      kMediaWaitMs));
  EXPECT_TRUE(waitFor([&] { return atAna.rms() > 0.05 && atCarl.rms() > 0.05; }, kMediaWaitMs));

  // Each call screen draws the other's camera.
  auto pictureIn = [](QWidget* root) -> VideoView* {
    auto* screen = test::shown<CallScreen>(root, "call-screen");
    return screen ? screen->findChild<VideoView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        VideoView* atAnaScreen = pictureIn(root_.get());
        VideoView* atCarlScreen = pictureIn(carl.get());
        return atAnaScreen && atCarlScreen && !atAnaScreen->frame().isNull() &&
               !atCarlScreen->frame().isNull();
      },
      kMediaWaitMs));
  test::saveShot(*root_, test::kScreens, QStringLiteral("call-two-programs-ana-en"));
  test::saveShot(*carl, test::kScreens, QStringLiteral("call-two-programs-carl-en"));

  click(test::shown(carl.get(), "call-end"));
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::ended; }));
  carl.reset();
  carlRun.reset();
}

// ---- the gallery ----

class CallLayerGallery : public CallsInTheApp, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    lang_ = QString::fromLatin1(GetParam());
    // The account's language decides the screens'.
    anaLang = lang_.toStdString();
    CallsInTheApp::SetUp();
    Fonts::load();
  }
  void TearDown() override {
    CallsInTheApp::TearDown();
    QLocale::setDefault(QLocale("en"));
  }
  void snap(const QString& name) {
    flushEvents();
    QTest::qWait(50);
    test::saveShot(*root_, test::kScreens, name + '-' + lang_);
  }
  QString lang_;
};

TEST_P(CallLayerGallery, TheBarTheIncomingScreenAndTheMicrophoneDialog) {
  // The AI voice was explained before: its dialog would cover the pictures.
  localservice::Account account = *service.service().accounts().byEmail(test::kAna);
  account.me["seen"]["aiVoice"] = true;
  service.service().accounts().saveMe(account.id, account.me);
  start(900);
  openChat();
  service.service().calls().start(localservice::Actor{ben},
                                  ClientCallStart{.chatId = chat, .video = false});
  ASSERT_TRUE(waitFor([&] { return shown("incoming-screen") != nullptr; }));
  snap("call-layer-incoming-over-chat");

  click(shown("incoming-accept"));
  benJoins(*view().callId);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::active; }, kMediaWaitMs));
  callClock.advance(83'000);
  store().minimize();
  ASSERT_TRUE(waitFor([&] { return pages() == 0 && layer()->bar(); }));
  router().go("/home");
  ASSERT_TRUE(test::waitForLocation(router(), "/home"));
  snap("call-layer-bar-over-chats");
  store().hangUp();
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::ended; }));
  callClock.advance(CallStore::kLingerMs);
  ASSERT_TRUE(waitFor([&] { return view().phase == CallPhase::idle; }));

  mic.answer = test::FakeMicrophone::Answer::denied;
  openChat();
  click(shown("call-voice"));
  ASSERT_TRUE(waitFor([&] { return shown("mic-dialog") != nullptr; }));
  snap("call-layer-mic-denied");
}

INSTANTIATE_TEST_SUITE_P(Langs, CallLayerGallery, ::testing::Values("en", "ar"));

}  // namespace
}  // namespace mirelvoss::call_app_test
