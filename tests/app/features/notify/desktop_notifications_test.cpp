// Desktop notifications of the whole program: the application root against the local service,
// talking to the Linux host in this process, whose notifications go to a notification server
// on a private session bus. A peer's message shows a notification that opens the chat and
// takes a reply; a peer's call rings with a notification that answers or declines it; the tray
// follows unread chats and the language and quits the program, ending a call first. The ring
// plays on the platform's player; with the test sound server, it is heard on its speaker.
#include <gtest/gtest.h>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "app/app.h"
#include "app/core/call/call_prefs.h"
#include "app/core/call/call_providers.h"
#include "app/core/call/call_room_video.h"
#include "app/core/call/call_tone.h"
#include "app/core/i18n/t.h"
#include "app/core/notify/desktop_tray.h"
#include "app/core/notify/refused_replies.h"
#include "app/core/sync/drafts.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/notify/notify_wiring.h"
#include "app/features/shell/routes.h"
#include "app/platform/platform_providers.h"
#include "app/platform/runner_window.h"
#include "app/platform/secrets/secret_device_key_store.h"
#include "base/manual_clock.h"
#include "engine/core/messenger_hub.h"
#include "engine/engine_view.h"
#include "engine/qt_task_runner.h"
#include "host/linux/linux_host.h"
#include "localservice/chats.h"
#include "localservice/messages.h"
#include "tests/app/core/call/fake_call_room.h"
#include "tests/app/support/app_run.h"
#include "tests/host/linux/fake_notifications.h"
#include "tests/localservice/service_client.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/private_bus.h"
#include "tests/support/screens.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

using host::testing::FakeNotifications;
using host::testing::notificationSignal;

class DesktopNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    ASSERT_TRUE(bus_.ok());
    server_ = bus_.connect(QStringLiteral("notification-server"));
    ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                       &notifications_, QDBusConnection::ExportAllSlots));
    host::LinuxHostOptions options;
    options.startHidden = true;
    options.programPath = QStringLiteral("/opt/Mirelvoss/Mirelvoss");
    options.folders = host::XdgFolders{home_.filePath(QStringLiteral("data")),
                                       home_.filePath(QStringLiteral("config"))};
    options.sessionBus = bus_.connect(QStringLiteral("host"));
    options.systemBus = QDBusConnection(QStringLiteral("no-system-bus"));
    options.clock = &hostClock_;
    options.activations = &activations_;
    options.trayAvailable = [] { return true; };
    host_ = std::make_unique<host::LinuxHost>(view_, hub_.hostEnd(), options);
    shell_ = std::make_unique<RunnerWindow>(hub_.appEnd());

    me_ = service_.addAccount(test::kAna, "ana", "pt");
    peer_ = service_.addAccount(test::kBen, "ben", "de");
    chat_ = service_.openChat(test::kAna, test::kBen);
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service_.sessionFor(test::kAna));
  }
  void TearDown() override {
    benRoom_.reset();
    ben_.reset();
    root_.reset();
    run_.reset();
    host_.reset();
  }

  // The application, hidden in the tray: the user is not looking at it.
  void startApp() {
    run_ = std::make_unique<test::AppRun>(service_.baseUrl(), secrets_, SystemClock::instance());
    run_->container.overrideWithValue(desktopShellProvider,
                                      static_cast<DesktopShell*>(shell_.get()));
    run_->activitySignals.now = Lifecycle::hidden;
    // Calls: a microphone that says yes, the calls' waits on the test's clock.
    run_->container.overrideWithValue(callMicrophoneProvider, &microphone_);
    run_->container.overrideWithValue(callConnectivityProvider,
                                      std::static_pointer_cast<CallConnectivity>(network_));
    run_->container.overrideWithValue(
        callPrefsLoaderProvider,
        CallPrefsLoader([]() -> QCoro::Task<std::optional<CallPrefs>> { co_return std::nullopt; }));
    run_->container.overrideWithValue(callClockProvider, static_cast<Clock*>(&callClock_));
    root_ = std::make_unique<MirelvossApp>(run_->container);
    ASSERT_TRUE(test::waitForLocation(*router(), QStringLiteral("/home"), 10000));
    // Registered as a device, and following the socket.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return secrets_->values.contains(SecretDeviceKeyStore::kKey); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run_->container.read(desktopAlertsProvider) != nullptr; }, 10000));
  }

  std::shared_ptr<Router> router() { return run_->container.read(routerProvider); }

  // A message of the peer, as the service delivers it; its notification once shown.
  const FakeNotifications::Note* peerWrites(const std::string& text) {
    const qsizetype before = notifications_.notes.size();
    auto id = service_.service().messages().post(peer_, chat_, text);
    EXPECT_TRUE(id.has_value());
    if (!QTest::qWaitFor([&] { return notifications_.notes.size() > before; }, 10000))
      return nullptr;
    return &notifications_.notes.last();
  }

  std::int64_t lastSeq() {
    const Json list = service_.service().chats().list(me_);
    for (const Json& chat : list.at("chats")) {
      if (chat.at("id") == chat_) return chat.at("lastSeq").get<std::int64_t>();
    }
    return -1;
  }

  std::shared_ptr<CallStore> calls() { return run_->container.read(callStoreProvider); }
  CallPhase phase() { return calls()->value().phase; }
  bool ringing() {
    auto tone =
        std::dynamic_pointer_cast<AssetCallTone>(run_->container.read(incomingRingProvider));
    return tone && tone->playing();
  }

  // The peer calls Ana; Ben's own socket hears how it goes. The call's id once it rings here.
  std::string peerCalls(bool video) {
    ben_ =
        std::make_unique<test::SocketClient>(service_.socketUrl(), service_.sessionFor(test::kBen));
    service_.service().calls().start(localservice::Actor{peer_},
                                     ClientCallStart{.chatId = chat_, .video = video});
    const Json state = ben_->waitFor("call.state");
    const std::string id = state["call"]["id"].get<std::string>();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return phase() == CallPhase::incoming && calls()->value().callId == id; }, 10000));
    return id;
  }
  // The call's notification once it shows.
  const FakeNotifications::Note* callNote() {
    const auto shown = [&]() -> const FakeNotifications::Note* {
      for (const auto& note : notifications_.notes) {
        if (note.actions.contains(QStringLiteral("action-1"))) return &note;
      }
      return nullptr;
    };
    static_cast<void>(QTest::qWaitFor([&] { return shown() != nullptr; }, 10000));
    return shown();
  }
  // Ben joins the call's room once it was answered, so that it connects.
  void benJoins() {
    const ServerCallToken token = ServerCallToken::fromJson(ben_->waitFor("call.token", 10000));
    benRoom_ =
        std::make_unique<test::SocketClient>(QUrl(QString::fromStdString(token.url)), std::string(),
                                             "Bearer " + QByteArray::fromStdString(token.token));
  }
  std::optional<CallDto> serviceCall(const std::string& id) {
    return service_.service().calls().call(id);
  }
  void click(uint note, const char* action) {
    server_.send(notificationSignal("ActionInvoked") << note << QString::fromLatin1(action));
  }

  engine::Value hostCall(const std::string& method) {
    std::optional<engine::MethodReply> reply;
    engine::MethodChannel(hub_.appEnd(), kWindowChannel)
        .invokeMethod(method, engine::Value(), [&](const engine::MethodReply& r) { reply = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000)) << method;
    return reply && reply->isSuccess() ? reply->value() : engine::Value();
  }

  test::PrivateBus bus_;
  QDBusConnection server_{QString()};
  FakeNotifications notifications_;
  QTemporaryDir home_;
  ManualClock hostClock_;
  host::ActivationQueue activations_;
  engine::QtTaskRunner runner_;
  engine::MessengerHub hub_{runner_};
  QPointer<engine::EngineView> view_ = new engine::EngineView;
  std::unique_ptr<host::LinuxHost> host_;
  std::unique_ptr<RunnerWindow> shell_;

  test::LocalService service_;
  std::string me_, peer_, chat_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
  OpenMicrophone microphone_;
  std::shared_ptr<test::FakeConnectivity> network_ = std::make_shared<test::FakeConnectivity>();
  ManualClock callClock_;
  std::unique_ptr<test::SocketClient> ben_;
  std::unique_ptr<test::SocketClient> benRoom_;
};

TEST_F(DesktopNotifications, APeersMessageTakesAReplyOnce) {
  startApp();
  const auto* note = peerWrites("Oi, tudo bem?");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->summary, QStringLiteral("ben"));
  EXPECT_TRUE(note->body.contains(QStringLiteral("Oi, tudo bem?"))) << note->body.toStdString();
  EXPECT_TRUE(note->actions.contains(QStringLiteral("inline-reply")));
  const uint id = note->id;
  const std::int64_t before = lastSeq();

  // The server delivers the one reply twice.
  server_.send(notificationSignal("NotificationReplied") << id << QStringLiteral("Tudo ótimo!"));
  server_.send(notificationSignal("NotificationReplied") << id << QStringLiteral("Tudo ótimo!"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return lastSeq() == before + 1; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notifications_.closedIds.contains(id); }, 5000));
  test::flushEvents();
  EXPECT_EQ(lastSeq(), before + 1);
  EXPECT_FALSE(host_->window().isVisible());  // a reply leaves the window as it is
}

// A sync brings a chat's history: what the user read raises nothing, and all it brings of a
// chat raises one notification, for its newest message; messages that came while the program
// was offline raise theirs when it is back.
TEST_F(DesktopNotifications, ASyncRaisesOneNotificationForWhatIsUnread) {
  auto& messages = service_.service().messages();
  for (const char* text : {"um", "dois", "três"}) ASSERT_TRUE(messages.post(peer_, chat_, text));
  messages.read(localservice::Actor{me_}, ClientChatRead{.chatId = chat_, .seq = lastSeq()});
  ASSERT_TRUE(messages.post(peer_, chat_, "quatro"));  // came while signed out
  startApp();
  // The word each notification shows (the body is the word in the reader's language).
  auto texts = [&] {
    QStringList shown;
    for (const auto& note : notifications_.notes) shown << note.body.section(' ', -1);
    return shown;
  };

  // Ben's message is the chat's first in this run: the whole chat comes with it.
  ASSERT_NE(peerWrites("cinco"), nullptr);
  ASSERT_NE(peerWrites("seis"), nullptr);
  EXPECT_EQ(texts(), QStringList({"cinco", "seis"}));

  // Offline for a moment: what came meanwhile arrives with the sync that follows.
  std::shared_ptr<ChatSocket> socket = run_->container.read(chatSocketProvider);
  Subscription states = socket->listenStates(socket.get(), [&](const SocketState& state) {
    if (!std::holds_alternative<SocketClosed>(state)) return;
    states.cancel();
    for (const char* text : {"sete", "oito"}) ASSERT_TRUE(messages.post(peer_, chat_, text));
  });
  ASSERT_EQ(service_.closeSockets(test::kAna, 1012), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains("oito"); }, 10000))
      << texts().join('|').toStdString();
  ASSERT_NE(peerWrites("nove"), nullptr);
  EXPECT_EQ(texts(), QStringList({"cinco", "seis", "oito", "nove"}));
}

TEST_F(DesktopNotifications, AClickOpensTheChat) {
  startApp();
  const auto* note = peerWrites("Hallo");
  ASSERT_NE(note, nullptr);
  server_.send(notificationSignal("ActionInvoked") << note->id << QStringLiteral("default"));
  ASSERT_TRUE(
      test::waitForLocation(*router(), AppRoutes::chat(QString::fromStdString(chat_)), 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 5000));
}

TEST_F(DesktopNotifications, ARefusedReplyLandsInTheChat) {
  startApp();
  const auto* note = peerWrites("Escreve muito?");
  ASSERT_NE(note, nullptr);
  const QString tooLong(kMaxBodyUnits + 1, u'a');
  server_.send(notificationSignal("NotificationReplied") << note->id << tooLong);
  ASSERT_TRUE(
      test::waitForLocation(*router(), AppRoutes::chat(QString::fromStdString(chat_)), 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 5000));
  const auto& handed = run_->container.read(refusedRepliesProvider)->last();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->chatId, QString::fromStdString(chat_));
  EXPECT_EQ(handed->text, tooLong);
  Toasts* toasts = Toasts::maybeOf(router()->widget());
  ASSERT_NE(toasts, nullptr);
  EXPECT_EQ(toasts->pillLines().join(' '), t("notify.replyTooLong", u"pt"));
}

TEST_F(DesktopNotifications, TheTrayFollowsUnreadChatsAndTheLanguage) {
  startApp();
  // Portuguese, the account's language.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return host_->tray().quitAction()->text() == t("native.tray.quit", u"pt"); }, 10000));
  EXPECT_EQ(hostCall("tray.state")["dot"], engine::Value(false));
  ASSERT_NE(peerWrites("Olá"), nullptr);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return hostCall("tray.state")["dot"] == engine::Value(true); }, 10000));
  // Autostart was turned on once, by default.
  EXPECT_TRUE(QFile::exists(home_.filePath(QStringLiteral("config/autostart/mirelvoss.desktop"))));
  EXPECT_EQ(secrets_->values[kAutostartKey], "on");
}

TEST_F(DesktopNotifications, AClosedWindowComesBackAndQuitQuits) {
  startApp();
  host_->firstFrame();
  host_->tray().openAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 5000));
  // Closed to the tray: the hint once.
  hostCall("close");
  ASSERT_TRUE(QTest::qWaitFor([&] { return secrets_->values.contains(kTrayHintKey); }, 5000));
  EXPECT_FALSE(host_->window().isVisible());
  host_->tray().openAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 5000));

  bool ended = false;
  QObject::connect(&host_->window(), &host::HostWindow::ended, [&] { ended = true; });
  host_->tray().quitAction()->trigger();
  // The application answers at once; the host's fallback timer never has to fire.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
}

TEST_F(DesktopNotifications, ACallRingsWithItsNotificationUntilItStops) {
  const bool sound = test::soundServerAnswers();
  std::optional<test::OwnDefaultDevices> own;
  std::optional<test::TestPipeline> speaker;
  if (sound) {
    own.emplace("notify");
    ASSERT_TRUE(own->loaded());
    speaker.emplace(test::listenAt(own->speaker));
  }
  startApp();
  const std::string id = peerCalls(/*video=*/false);
  const auto* note = callNote();
  ASSERT_NE(note, nullptr);
  const uint shown = note->id;
  EXPECT_EQ(note->summary, QStringLiteral("ben"));
  EXPECT_EQ(note->actions.size(), 6);  // the body, answer and decline
  EXPECT_EQ(note->hints.value(QStringLiteral("urgency")).toInt(), 2);
  EXPECT_TRUE(ringing());
  EXPECT_FALSE(host_->window().isVisible());
  if (sound) {
    double loudest = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          loudest = std::max(loudest, speaker->listen().second);
          return loudest > 0.05;
        },
        10000))
        << "the ring is not heard on the speaker; loudest " << loudest;
  }

  // The peer gives up: the ring and the notification go.
  service_.service().calls().end(localservice::Actor{peer_}, ClientCallEnd{.callId = id});
  ASSERT_TRUE(QTest::qWaitFor([&] { return notifications_.closedIds.contains(shown); }, 10000));
  EXPECT_FALSE(ringing());
}

TEST_F(DesktopNotifications, AnswerFromTheNotificationConnectsWithTheCameraOff) {
  startApp();
  const std::string id = peerCalls(/*video=*/true);
  const auto* note = callNote();
  ASSERT_NE(note, nullptr);
  const uint shown = note->id;
  click(shown, "action-0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 10000));
  benJoins();
  ASSERT_TRUE(QTest::qWaitFor([&] { return phase() == CallPhase::active; }, 15000));
  EXPECT_FALSE(calls()->value().cameraOn);
  EXPECT_EQ(serviceCall(id)->state.value, "active");
  EXPECT_TRUE(test::waitForLocation(*router(), QStringLiteral("/call"), 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return notifications_.closedIds.contains(shown); }, 5000));
  EXPECT_FALSE(ringing());
}

TEST_F(DesktopNotifications, DeclineFromTheNotificationDeclines) {
  startApp();
  const std::string id = peerCalls(/*video=*/false);
  const auto* note = callNote();
  ASSERT_NE(note, nullptr);
  const uint shown = note->id;
  click(shown, "action-1");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<CallDto> call = serviceCall(id);
        return call && call->state == "ended";
      },
      10000));
  EXPECT_EQ(serviceCall(id)->outcome.value_or(CallDtoOutcome{}).value, "declined");
  EXPECT_TRUE(QTest::qWaitFor([&] { return notifications_.closedIds.contains(shown); }, 5000));
  EXPECT_FALSE(ringing());
  EXPECT_FALSE(host_->window().isVisible());  // a decline leaves the window as it is
}

TEST_F(DesktopNotifications, AnAnswerForACallThatIsNotRingingOnlyShowsTheWindow) {
  startApp();
  const std::string id = peerCalls(/*video=*/false);
  ASSERT_NE(callNote(), nullptr);
  // Another process of the user hands the host an answer for a call that does not ring here.
  const std::string other = "7d1f4c2a-9b3e-4f5a-8c6d-0e1f2a3b4c5d";
  activations_.push(host::ToastActivation{"action=answer&callId=" + other, {}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 10000));
  test::flushEvents();
  EXPECT_EQ(phase(), CallPhase::incoming);
  EXPECT_EQ(serviceCall(id)->state.value, "ringing");
  EXPECT_NE(router()->location().path(), QStringLiteral("/call"));
}

TEST_F(DesktopNotifications, QuittingDuringACallHangsUpThenQuits) {
  startApp();
  const std::string id = peerCalls(/*video=*/false);
  ASSERT_TRUE(calls()->accept(id));
  benJoins();
  ASSERT_TRUE(QTest::qWaitFor([&] { return phase() == CallPhase::active; }, 15000));

  bool ended = false;
  QObject::connect(&host_->window(), &host::HostWindow::ended, [&] { ended = true; });
  host_->tray().quitAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<CallDto> call = serviceCall(id);
        return call && call->state == "ended";
      },
      10000));
  EXPECT_EQ(serviceCall(id)->outcome.value_or(CallDtoOutcome{}).value, "completed");
  // The program goes 300 ms after the hang-up, not before.
  callClock_.advance(299);
  test::flushEvents();
  EXPECT_FALSE(ended);
  callClock_.advance(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
}

}  // namespace
}  // namespace mirelvoss
