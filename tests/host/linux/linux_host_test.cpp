/*
 * Runs a LinuxHost against fake desktop services and checks what it tells the application and the
 * bus. Tests drive it through `call`, the tray's actions, input events or signals sent from a
 * service's connection; the host's own calls come back through the handlers that SetUp installs
 * and collect in `events_`. The quit fallback runs on `clock_`, while bus and channel traffic
 * needs the Qt event loop, which the waits run. Where a test shows that a bus signal had no
 * effect, it first passes busBarrier and a `call`, so that a late message is not mistaken for
 * none. The last two tests use DesktopSession and firstPlacement without a host.
 */
#include "host/linux/linux_host.h"
#include "host/linux/host_window.h"
#include "host/linux/tray_icon.h"

#include <gtest/gtest.h>
#include <QDBusConnectionInterface>
#include <QMimeData>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest/QTest>

#include "base/manual_clock.h"
#include "engine/core/messenger_hub.h"
#include "tests/host/linux/fake_notifications.h"
#include "tests/support/async_wait.h"
#include "tests/support/private_bus.h"

namespace mirelvoss::host {
namespace {

using engine::MethodReply;
using engine::Value;
using engine::ValueList;
using engine::ValueMap;
using test::PrivateBus;
using testing::FakeNotifications;

// One call the host made to the application. The channel is kept because the window and drop
// channels are recorded in the same list.
struct Event {
  std::string channel;
  std::string name;
  Value arguments;
};

// The entities are XML escapes, so the launch arguments read action=open&chatId=c1 and the second
// text reads Hola <3. The Send button names the input `reply` in hint-inputId, which ties the
// typed text to that button.
constexpr char kMessageToast[] =
    "<toast launch=\"action=open&amp;chatId=c1\"><visual><binding template=\"ToastGeneric\">"
    "<text>Ana</text><text>Hola &lt;3</text></binding></visual><actions>"
    "<input id=\"reply\" type=\"text\" placeHolderContent=\"Reply\"/>"
    "<action content=\"Send\" arguments=\"action=reply&amp;chatId=c1&amp;messageId=m1\" "
    "activationType=\"background\" hint-inputId=\"reply\"/></actions></toast>";

// Two buttons and no input, so the answer is in which button is pressed: the tests expect Answer
// as action-0 and Decline as action-1, in document order.
constexpr char kCallToast[] =
    "<toast scenario=\"incomingCall\" launch=\"action=call&amp;callId=k1\"><visual>"
    "<binding template=\"ToastGeneric\"><text>Ana</text><text>Video call</text></binding>"
    "</visual><actions><action content=\"Answer\" arguments=\"action=answer&amp;callId=k1\" "
    "activationType=\"foreground\"/><action content=\"Decline\" "
    "arguments=\"action=decline&amp;callId=k1\" activationType=\"background\"/></actions>"
    "<audio silent=\"true\"/></toast>";

QDBusMessage screenSaverActive(bool active) {
  return QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                    QStringLiteral("org.freedesktop.ScreenSaver"),
                                    QStringLiteral("ActiveChanged"))
         << active;
}

// Returns once everything `from` sent before has been routed by the bus to `to` and run
// there: the bus handles one connection's messages in order, and each connection reads its
// own in order.
void busBarrier(const QDBusConnection& from, const QDBusConnection& to) {
  // The answers are not used; what counts is that each call blocks until the bus replies. `from`
  // goes first, so its signals are routed before `to` asks, and the reply to `to` then comes
  // behind them. The flush runs what is by then queued in this thread.
  const QString bus = QStringLiteral("org.freedesktop.DBus");
  (void)from.interface()->isServiceRegistered(bus);
  (void)to.interface()->isServiceRegistered(bus);
  test::flushEvents();
}

// The whole host in this process: its window, a private session bus with a notification
// server, temporary XDG folders, a manual clock, and the application's end of the channels.
class LinuxHostTest : public ::testing::Test {
 protected:
  // The services own their names before the host starts, so the first host already finds a
  // notification server and a screen saver on its bus.
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    server_ = bus_.connect(QStringLiteral("notification-server"));
    ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                       &notifications_, QDBusConnection::ExportAllSlots));
    saver_ = bus_.connect(QStringLiteral("screen-saver"));
    ASSERT_TRUE(saver_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    startHost(false);
    for (const char* channel : {kWindowChannel, kDropChannel}) {
      engine::MethodChannel(hub_.appEnd(), channel)
          .setMethodCallHandler(
              [this, channel](const engine::MethodCall& call, engine::MethodResult result) {
                // The list keeps growing through a test, and startHost does not clear it: counts
                // include what an earlier host said.
                events_.push_back({channel, call.method, call.arguments});
                result.success();
              });
    }
  }
  // `events_` is declared after `host_` and would be destroyed before it. Ending the host here
  // leaves the recorder, the clock and the activation queue alive while it shuts down.
  void TearDown() override { host_.reset(); }

  // A host of its own bus connection, so that it sees the server's capabilities afresh.
  void startHost(bool hidden) {
    // The old host goes first because both would use the same host end of the hub.
    host_.reset();
    LinuxHostOptions options;
    options.startHidden = hidden;
    options.programPath = QStringLiteral("/opt/Mirelvoss/Mirelvoss");
    options.folders = XdgFolders{home_.filePath(QStringLiteral("data")),
                                 home_.filePath(QStringLiteral("config"))};
    // Qt finds bus connections by name, so a new number is needed for a new connection: host-1
    // from SetUp, host-2 after a restart.
    options.sessionBus = bus_.connect(QStringLiteral("host-%1").arg(++hosts_));
    // No connection was opened under this name, which gives the host an unconnected system bus and
    // keeps the machine's real one out of the test.
    options.systemBus = QDBusConnection(QStringLiteral("no-system-bus"));
    options.clock = &clock_;
    options.activations = &activations_;
    options.trayAvailable = [this] { return trayArea_; };
    // The first start uses the view made with the fixture. When that view is deleted along with
    // its host, the QPointer turns null and the next start makes another.
    if (!view_) view_ = new engine::EngineView;
    host_ = std::make_unique<LinuxHost>(view_, hub_.hostEnd(), options);
  }

  MethodReply call(const std::string& method, const Value& arguments = Value()) {
    std::optional<MethodReply> reply;
    engine::MethodChannel(hub_.appEnd(), kWindowChannel)
        .invokeMethod(method, arguments, [&](const MethodReply& r) { reply = r; });
    // The wait has to run the event loop: the fake notification server lives on this thread too
    // and could not answer a blocked one. Messages to the application arrive in order, so once
    // this returns, what the host said before its answer is in `events_`; some tests make a call
    // for that alone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000)) << method;
    return reply.value_or(MethodReply::error("test", "no reply"));
  }

  bool waitForEvent(const std::string& name, int count = 1) {
    // Satisfied by events that came earlier, so waiting for a second one needs a count of 2. It
    // gives a lower bound; an exact number needs eventCount after a barrier.
    return QTest::qWaitFor([&] { return eventCount(name) >= count; }, 5000);
  }
  int eventCount(const std::string& name) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const Event& e) { return e.name == name; }));
  }
  const Event* lastEvent(const std::string& name) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      // The pointer leads into `events_`, so a later event can invalidate it when the vector
      // grows. It is null when no such event came, hence the wait before each use.
      if (it->name == name) return &*it;
    }
    return nullptr;
  }

  // Looks up the current host's connection by the name startHost gave it; after a restart this is
  // the new host's.
  QDBusConnection hostBus() const { return QDBusConnection(QStringLiteral("host-%1").arg(hosts_)); }

  void showWindow() {
    // The window of a host not started hidden appears with the first frame, not on construction.
    host_->firstFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_->window()));
  }

  PrivateBus bus_;
  QDBusConnection server_{QString()};
  QDBusConnection saver_{QString()};
  FakeNotifications notifications_;
  QTemporaryDir home_;
  ManualClock clock_;
  ActivationQueue activations_;
  engine::QtTaskRunner runner_;
  engine::MessengerHub hub_{runner_};
  QPointer<engine::EngineView> view_ = new engine::EngineView;
  int hosts_ = 0;
  bool trayArea_ = true;
  std::unique_ptr<LinuxHost> host_;
  std::vector<Event> events_;
};

TEST_F(LinuxHostTest, CloseHidesTheWindowToTheTrayAndSaysSo) {
  showWindow();
  ASSERT_TRUE(waitForEvent("shown"));
  // Puts the icon into the tray, the condition for a close to hide the window; the next test shows
  // the close without one.
  EXPECT_TRUE(call("tray.set", ValueMap{{"dot", false}}).isSuccess());
  EXPECT_EQ(call("visibility").value(), Value(true));
  EXPECT_TRUE(call("close").isSuccess());
  ASSERT_TRUE(waitForEvent("hidden"));
  ASSERT_TRUE(waitForEvent("visibility"));
  EXPECT_EQ(lastEvent("visibility")->arguments, Value(ValueMap{{"visible", false}}));
  EXPECT_FALSE(host_->window().isVisible());
  EXPECT_TRUE(host_->window().exists());
  // The tray's Open brings it back; "shown" is not said twice.
  host_->tray().openAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->window().isVisible(); }, 5000));
  test::flushEvents();
  call("visibility");  // what the host said before its answer has arrived
  EXPECT_EQ(eventCount("shown"), 1);
}

// A desktop without a notification area shows no tray icon: a hidden window could not be
// found again, so a close quits as the tray's Quit would, asking the application first.
TEST_F(LinuxHostTest, WithoutATrayIconCloseQuitsThroughTheApplication) {
  // The host reads this flag through options.trayAvailable, so changing it after the start still
  // counts, provided it happens before tray.set.
  trayArea_ = false;
  showWindow();
  bool ended = false;
  QObject::connect(&host_->window(), &HostWindow::ended, [&] { ended = true; });
  EXPECT_TRUE(call("tray.set", ValueMap{{"dot", false}}).isSuccess());
  ASSERT_FALSE(host_->host().tray().present());
  EXPECT_TRUE(call("close").isSuccess());
  ASSERT_TRUE(waitForEvent("quitRequested"));
  // The quitRequested event has arrived by now, so a close that also hid the window would show
  // here.
  EXPECT_EQ(eventCount("hidden"), 0);
  EXPECT_TRUE(host_->window().isVisible()) << "shown until the application has quit";
  EXPECT_FALSE(ended);
  EXPECT_TRUE(call("quit").isSuccess());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
  EXPECT_FALSE(host_->window().isVisible());

  // The window's own close button does the same, and an application that does not answer
  // is left after the fallback.
  startHost(false);
  showWindow();
  ended = false;
  // The restart made a new window, and the earlier connection ended with the old one.
  QObject::connect(&host_->window(), &HostWindow::ended, [&] { ended = true; });
  host_->window().close();
  // The first half of the test left one quitRequested in the list, so this close has to bring the
  // second.
  ASSERT_TRUE(waitForEvent("quitRequested", 2));
  // The manual clock runs due timers inside advance, so `ended` can be checked without waiting.
  clock_.advance(kQuitFallbackMs);
  EXPECT_TRUE(ended);
}

TEST_F(LinuxHostTest, TheScreenLockHidesTheWindowFromTheUser) {
  showWindow();
  EXPECT_EQ(call("visibility").value(), Value(true));
  // Another program cannot pretend to be the screen locker.
  QDBusConnection impostor = bus_.connect(QStringLiteral("locker-impostor"));
  // Path, interface and member are the same as in the real signal; only the sender differs, as
  // this connection does not own the ScreenSaver name.
  impostor.send(screenSaverActive(true));
  // Without the barrier a count of 0 could just mean that the signal was still on its way. The
  // call after it then brings in whatever the host would have said.
  busBarrier(impostor, hostBus());
  call("visibility");
  EXPECT_EQ(eventCount("visibility"), 0);
  saver_.send(screenSaverActive(true));
  ASSERT_TRUE(waitForEvent("visibility"));
  EXPECT_EQ(lastEvent("visibility")->arguments, Value(ValueMap{{"visible", false}}));
  saver_.send(screenSaverActive(false));
  ASSERT_TRUE(waitForEvent("visibility", 2));
  EXPECT_EQ(lastEvent("visibility")->arguments, Value(ValueMap{{"visible", true}}));
}

TEST_F(LinuxHostTest, TrayQuitAsksTheApplicationThenQuitsAfterTheFallback) {
  showWindow();
  bool ended = false;
  QObject::connect(&host_->window(), &HostWindow::ended, [&] { ended = true; });
  // The tray shows the program's icon, and with the dot another one.
  const auto premultiplied = [](const QImage& image) {
    // QImage compares unequal when the formats differ, so both sides are brought to one format and
    // only the pixels decide.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  const QImage program = premultiplied(programIconImage(32));
  const auto shown = [&] {
    return premultiplied(host_->tray().icon()->icon().pixmap(32).toImage());
  };
  EXPECT_TRUE(call("tray.set", ValueMap{{"dot", false}}).isSuccess());
  EXPECT_EQ(shown(), program);
  EXPECT_TRUE(call("tray.set", ValueMap{{"dot", true}, {"quitLabel", "Beenden"}}).isSuccess());
  EXPECT_NE(shown(), program);
  EXPECT_TRUE(host_->tray().icon()->isVisible());
  EXPECT_EQ(host_->tray().quitAction()->text(), QStringLiteral("Beenden"));
  host_->tray().quitAction()->trigger();
  ASSERT_TRUE(waitForEvent("quitRequested"));
  // The clock has stood still since Quit was triggered, so this stops one millisecond short of the
  // fallback: 2999 leaves the host running, 2999 + 1 = 3000 ends it.
  clock_.advance(2999);
  EXPECT_FALSE(ended);
  clock_.advance(1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(host_->window().isVisible());
  EXPECT_FALSE(host_->tray().icon()->isVisible());
  // The channel is gone with the window.
  EXPECT_TRUE(call("frame").isNoHandler());
}

TEST_F(LinuxHostTest, QuitCallEndsAtOnceAfterAnswering) {
  showWindow();
  bool ended = false;
  QObject::connect(&host_->window(), &HostWindow::ended, [&] { ended = true; });
  // Asks the application and starts the fallback timer, as in the test above.
  host_->tray().quitAction()->trigger();
  EXPECT_TRUE(call("quit").isSuccess());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
  // The quit call has to withdraw the fallback as well; a timer left behind would fire for a host
  // that has already ended.
  EXPECT_EQ(clock_.pendingTimers(), 0);
}

TEST_F(LinuxHostTest, NotificationClicksComeBackAsActivations) {
  // Returns the activations that waited in the queue, none so far. From here on they arrive as
  // toast.activated events.
  EXPECT_EQ(call("toast.listen").value(), Value(ValueList{}));
  ASSERT_TRUE(
      call("toast.show",
           ValueMap{
               {"xml", kMessageToast}, {"tag", "chat-c1"}, {"group", "messages"}, {"quiet", false}})
          .isSuccess());
  ASSERT_EQ(notifications_.notes.size(), 1);
  const auto& note = notifications_.notes[0];
  EXPECT_EQ(note.summary, QStringLiteral("Ana"));
  EXPECT_EQ(note.body, QStringLiteral("Hola <3"));
  // Key and label alternate. "default" with an empty label is a click on the note itself; the Send
  // button has an input and this server lists inline-reply, so it takes that key instead of a
  // numbered one.
  EXPECT_EQ(note.actions, (QStringList{"default", "", "inline-reply", "Send"}));
  EXPECT_EQ(note.hints.value(QStringLiteral("x-kde-reply-placeholder-text")).toString(),
            QStringLiteral("Reply"));
  // A history entry is the group and the tag joined by a slash.
  EXPECT_EQ(call("toast.history").value(), Value(ValueList{"messages/chat-c1"}));

  // Only the server's signals about its own notifications count.
  QDBusConnection impostor = bus_.connect(QStringLiteral("impostor"));
  impostor.send(testing::notificationSignal("ActionInvoked")
                << note.id << QStringLiteral("default"));
  // An id this server has not given out: the only note has id 1, so this is 8.
  server_.send(testing::notificationSignal("ActionInvoked")
               << note.id + 7 << QStringLiteral("default"));
  server_.send(testing::notificationSignal("ActionInvoked")
               << note.id << QStringLiteral("default"));
  server_.send(testing::notificationSignal("NotificationReplied")
               << note.id << QStringLiteral("¡sí!"));
  ASSERT_TRUE(waitForEvent("toast.activated", 2));
  // Two events could have come while the impostor's signal was still under way, since the bus
  // promises no order between different connections. After both barriers and a call, a count of
  // exactly 2 is final.
  busBarrier(impostor, hostBus());
  busBarrier(server_, hostBus());
  call("toast.history");
  ASSERT_EQ(eventCount("toast.activated"), 2);
  std::vector<Value> activations;
  for (const auto& e : events_) {
    if (e.name == "toast.activated") activations.push_back(e.arguments);
  }
  // A click on the note yields the toast's launch arguments; the reply below yields those of the
  // Send button, with the text under the input's id. The escaped bytes there are the UTF-8 form of
  // the text sent above.
  EXPECT_EQ(activations[0],
            Value(ValueMap{{"args", "action=open&chatId=c1"}, {"inputs", ValueMap{}}}));
  EXPECT_EQ(activations[1], Value(ValueMap{{"args", "action=reply&chatId=c1&messageId=m1"},
                                           {"inputs", ValueMap{{"reply", "\xc2\xa1s\xc3\xad!"}}}}));
}

TEST_F(LinuxHostTest, ClicksBeforeListeningWaitInTheQueue) {
  // Must be set before the restart: the host that SetUp started has its own view of the default
  // list.
  notifications_.capabilities = {QStringLiteral("actions")};  // no inline reply here
  startHost(false);
  ASSERT_TRUE(
      call("toast.show", ValueMap{{"xml", kCallToast}, {"tag", "call:k1"}, {"group", "calls"}})
          .isSuccess());
  const auto& note = notifications_.notes.last();
  EXPECT_EQ(note.actions,
            (QStringList{"default", "", "action-0", "Answer", "action-1", "Decline"}));
  // Urgency 2 is "critical" in the desktop notification specification, which defines the hint as a
  // byte. The incomingCall scenario asks for it.
  EXPECT_EQ(note.hints.value(QStringLiteral("urgency")).value<uchar>(), 2);
  server_.send(testing::notificationSignal("ActionInvoked")
               << note.id << QStringLiteral("action-1"));
  busBarrier(server_, hostBus());
  // The click has run in the host by now and the application would have heard of it. It did not,
  // as nobody listened yet; the listen call below hands the click over in its answer.
  call("toast.history");
  EXPECT_EQ(eventCount("toast.activated"), 0);
  EXPECT_EQ(
      call("toast.listen").value(),
      Value(ValueList{ValueMap{{"args", "action=decline&callId=k1"}, {"inputs", ValueMap{}}}}));
  // Quitting takes the call toasts back.
  EXPECT_TRUE(call("quit").isSuccess());
  // The close travels over the bus to the fake server, so it can arrive after the quit call was
  // answered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return notifications_.closedIds.contains(note.id); }, 5000));
}

TEST_F(LinuxHostTest, AServerThatReadsMarkupGetsTheTextEscaped) {
  notifications_.capabilities = {QStringLiteral("actions"), QStringLiteral("body"),
                                 QStringLiteral("body-markup")};
  startHost(false);
  ASSERT_TRUE(call("toast.show",
                   ValueMap{{"xml", kMessageToast}, {"tag", "chat-c1"}, {"group", "messages"}})
                  .isSuccess());
  // The same toast gave a bare < to the server without body-markup. Here that character would open
  // a tag, so the parsed text is escaped again.
  EXPECT_EQ(notifications_.notes.last().body, QStringLiteral("Hola &lt;3"));
}

TEST_F(LinuxHostTest, ToastErrors) {
  MethodReply bad = call("toast.show", ValueMap{{"xml", "<toast><text>"}});
  ASSERT_TRUE(bad.isError());
  EXPECT_EQ(bad.errorCode(), "toast-refused");
  EXPECT_EQ(bad.errorMessage(), "0x80070057 The toast document is not well-formed.");
  // Without a notification server the bus refuses.
  server_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  MethodReply refused = call("toast.show", ValueMap{{"xml", kMessageToast}});
  ASSERT_TRUE(refused.isError());
  EXPECT_EQ(refused.errorCode(), "toast-refused");
  // Only the prefix is compared, because which D-Bus error follows is up to the bus.
  EXPECT_TRUE(refused.errorMessage()->starts_with("0x80004005 org.freedesktop.DBus.Error."));
}

TEST_F(LinuxHostTest, CaptionButtonsFollowTheReportedLayout) {
  showWindow();
  EXPECT_TRUE(call("tray.set", ValueMap{{"dot", false}}).isSuccess());
  QWindow* window = host_->window().windowHandle();
  // The buttons at the end of the window, as wide as it came out on this screen.
  const double w = host_->window().width();
  // Rectangles are left, top, right, bottom, with 46 pixels for each button. On a window 1280
  // wide, close spans 1234 to 1280, and the point used below, 1250 by 16, lies inside it.
  ASSERT_TRUE(call("setTitleBar", ValueMap{{"height", 32.0},
                                           {"minimize", ValueList{w - 138, 0.0, w - 92, 32.0}},
                                           {"maximize", ValueList{w - 92, 0.0, w - 46, 32.0}},
                                           {"close", ValueList{w - 46, 0.0, w, 32.0}},
                                           {"dark", true}})
                  .isSuccess());
  call("frame");
  const QPoint onClose(int(w) - 30, 16);
  // From elsewhere on the caption first: the toolkit drops a move to where the pointer already
  // is, as it is after an earlier test (a round of --gtest_repeat) moved it onto the button.
  QTest::mouseMove(window, QPoint(int(w / 2), 16));
  QTest::mouseMove(window, onClose);
  ASSERT_TRUE(waitForEvent("frame"));
  EXPECT_EQ(lastEvent("frame")->arguments["hovered"], Value("close"));
  QTest::mousePress(window, Qt::LeftButton, {}, onClose);
  // The hover was the first frame event, the press is the second.
  ASSERT_TRUE(waitForEvent("frame", 2));
  EXPECT_EQ(lastEvent("frame")->arguments["pressed"], Value("close"));
  QTest::mouseRelease(window, Qt::LeftButton, {}, onClose);
  ASSERT_TRUE(waitForEvent("hidden"));
  EXPECT_FALSE(host_->window().isVisible());
  // A point on the caption, and the resize borders of a restored window.
  EXPECT_EQ(host_->window().hitAt(QPointF(w / 2, 16)), CaptionHit::Caption);
  EXPECT_EQ(host_->window().hitAt(QPointF(w / 2, 200)), CaptionHit::Client);
  // This point is also inside the close button's rectangle, so the resize band at the top takes
  // precedence over the buttons. Two pixels from both borders, the next check gets the corner.
  EXPECT_EQ(host_->window().hitAt(QPointF(w - 10, 2)), CaptionHit::TopBand);
  EXPECT_EQ(host_->window().edgesAt(QPointF(w - 2, 2)), Qt::TopEdge | Qt::RightEdge);
  EXPECT_EQ(host_->window().minimumSize(), QSize(360, 633));
}

TEST_F(LinuxHostTest, DroppedFilesReachTheDropChannel) {
  showWindow();
  QMimeData data;
  // The web address in the middle has no local path and must be left out, while the other two keep
  // their order. The space and the ñ arrive as plain UTF-8, not percent-encoded.
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ana/photo 1.jpg")),
                QUrl(QStringLiteral("https://example.invalid/x")),
                QUrl::fromLocalFile(QStringLiteral("/home/ana/ñ.pdf"))});
  // What the desktop sends while files are dragged in and let go.
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
  // Delivered synchronously, so the event's state can be read right after. Accepting the enter
  // matters because Qt sends no drop to a widget that refused it.
  QCoreApplication::sendEvent(&host_->window(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&host_->window(), &drop);
  ASSERT_TRUE(waitForEvent("dropped"));
  EXPECT_EQ(lastEvent("dropped")->channel, kDropChannel);
  EXPECT_EQ(lastEvent("dropped")->arguments,
            Value(ValueList{"/home/ana/photo 1.jpg", "/home/ana/\xc3\xb1.pdf"}));
}

TEST_F(LinuxHostTest, ThisDesktopNeverClaimsCaptureProtection) {
  // Asking for protection has to fail openly, so that the application does not take the window for
  // protected. Switching it off succeeds and reports the state "none".
  MethodReply on = call("protect", ValueMap{{"on", true}});
  ASSERT_TRUE(on.isError());
  EXPECT_EQ(on.errorCode(), "protect-failed");
  EXPECT_EQ(call("protect", ValueMap{{"on", false}}).value(), Value("none"));
}

TEST_F(LinuxHostTest, AutostartThroughTheChannel) {
  // False at first because the config folder is a new temporary one, which also keeps the user's
  // own autostart entries out of reach.
  EXPECT_EQ(call("autostart.get").value(), Value(false));
  EXPECT_EQ(call("autostart.set", ValueMap{{"on", true}}).value(), Value(true));
  // The entry quotes the program path from the options and adds --tray, the argument that keeps
  // the window hidden in the handover test below.
  EXPECT_EQ(desktopEntryValue(home_.filePath(QStringLiteral("config/autostart/mirelvoss.desktop")),
                              QStringLiteral("Exec")),
            QStringLiteral("\"/opt/Mirelvoss/Mirelvoss\" --tray"));
  EXPECT_EQ(call("autostart.set", ValueMap{{"on", false}}).value(), Value(false));
}

TEST_F(LinuxHostTest, HandOverShowsTheWindowAndPassesLinksOn) {
  engine::DeepLinks links;
  host_->setDeepLinks(&links);
  std::vector<std::string> opened;
  // A link handed over before the application listens is kept for it.
  host_->handOver({QStringLiteral("--tray"), QStringLiteral("MIRELVOSS://invite/1")});
  links.listen([&](const std::string& link) { opened.push_back(link); });
  EXPECT_FALSE(host_->window().isVisible());  // a start for the tray stays in the tray
  // Without --tray the window is shown. "other" is not a link and does not reach the listener.
  host_->handOver({QStringLiteral("mirelvoss://invite/2"), QStringLiteral("other")});
  EXPECT_TRUE(host_->window().isVisible());
  EXPECT_EQ(opened, (std::vector<std::string>{"MIRELVOSS://invite/1", "mirelvoss://invite/2"}));
}

TEST_F(LinuxHostTest, StartedHiddenShowsNothingUntilOpened) {
  startHost(true);
  // SetUp had already started a visible host; what it said must not count against the hidden one.
  events_.clear();
  host_->firstFrame();
  test::flushEvents();
  // Brings in a "shown" that the first frame might have caused, so that the count of 0 below means
  // something.
  call("visibility");
  EXPECT_FALSE(host_->window().isVisible());
  EXPECT_EQ(eventCount("shown"), 0);
  EXPECT_TRUE(call("show").isSuccess());
  ASSERT_TRUE(waitForEvent("shown"));
  EXPECT_TRUE(host_->window().isVisible());
}

TEST_F(LinuxHostTest, TheTrayIconComesWhenTheNotificationAreaDoes) {
  trayArea_ = false;
  EXPECT_TRUE(call("tray.set", ValueMap{{"dot", true}}).isSuccess());
  // The wish for an icon is remembered apart from its presence, which lets the host add it later
  // without another tray.set.
  EXPECT_TRUE(host_->host().tray().wanted());
  EXPECT_FALSE(host_->host().tray().present());

  // The desktop's notification area starts: the icon goes in.
  trayArea_ = true;
  QDBusConnection area = bus_.connect(QStringLiteral("notification-area"));
  // Taking this name is how the notification area announces itself. The flag is set first, because
  // the host may ask for it as soon as it hears of the new owner.
  ASSERT_TRUE(area.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->host().tray().present(); }, 5000));
  EXPECT_TRUE(host_->tray().icon()->isVisible());

  // It restarts: the icon is put back; an icon no longer wanted stays away.
  ASSERT_TRUE(area.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  // Withdraws the wish while the area is away, so its return must not bring the icon back.
  host_->host().tray().remove();
  ASSERT_TRUE(area.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  // The bus tells the host of the new owner before this returns, so an icon wrongly put back would
  // be seen below.
  busBarrier(area, hostBus());
  EXPECT_FALSE(host_->host().tray().present());
  EXPECT_FALSE(host_->tray().icon()->isVisible());
}

TEST(DesktopSession, TheScreenSaverLocksTheSessionAndBlanksTheDisplay) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  QDBusConnection saver = bus.connect(QStringLiteral("screen-saver"));
  ASSERT_TRUE(saver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  std::vector<std::string> told;
  DesktopSession session(
      bus.connect(QStringLiteral("session")), QDBusConnection(QStringLiteral("no-system-bus")),
      [&](bool locked) { told.push_back(locked ? "locked" : "unlocked"); },
      [&](bool on) { told.push_back(on ? "display on" : "display off"); },
      [&](bool) { told.push_back("suspended"); });
  saver.send(screenSaverActive(true));
  // One signal makes two calls, the lock before the display. Waiting for both keeps the next
  // signal's entries behind them; the suspend callback would add an entry of its own and fail the
  // comparison.
  ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 2; }, 5000));
  saver.send(screenSaverActive(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 4; }, 5000));
  EXPECT_EQ(told, (std::vector<std::string>{"locked", "display off", "unlocked", "display on"}));
}

// The first placement lies inside the screen's available area whenever the least size fits
// there: on a screen as wide as the window, under a top panel, on a second screen.
TEST(FirstPlacement, FitsTheScreensAvailableArea) {
  const QSize least(360, 633);
  struct Case {
    const char* name;
    QRect available;
    QRect placed;
  };
  // The expected places keep 10 pixels from the available area and cap the size at 1280 by 720.
  // Under the panel, 1280 - 20 gives 1260, 693 - 20 gives 673, and 27 + 10 gives the top at 37. In
  // the last case 600 - 20 = 580 is below the least height, so the height is 633 and the top stays
  // at 0.
  const Case cases[] = {
      {"roomy", {0, 0, 1920, 1080}, {10, 10, 1280, 720}},
      {"as wide as the window", {0, 0, 1280, 800}, {10, 10, 1260, 720}},
      {"under a top panel", {0, 27, 1280, 693}, {10, 37, 1260, 673}},
      {"second screen", {1920, 0, 1366, 768}, {1930, 10, 1280, 720}},
      {"smaller than the least size", {0, 0, 800, 600}, {10, 0, 780, 633}},
  };
  for (const Case& c : cases) {
    const QRect placed = firstPlacement(c.available, least);
    EXPECT_EQ(placed, c.placed) << c.name;
    // Height alone decides, since every case is wider than the least width. The last case is
    // skipped: 633 cannot fit into 600.
    if (c.available.height() >= least.height()) {
      EXPECT_TRUE(c.available.contains(placed)) << c.name;
    }
  }
}

}  // namespace
}  // namespace mirelvoss::host
