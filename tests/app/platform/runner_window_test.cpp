/*
 * Runs the application's window client and the host's window handler in one process, joined by a
 * MessengerHub. Calls go from RunnerWindow over the channel to WindowHost, which acts on the rig's
 * fake ports, and events come back the same way. Messages are queued on the event loop, so a test
 * must await a task, wait for a condition or call settle() before it reads a result. The remaining
 * tests cover the value types that cross the channel, the objects AppPlatform hands out and the
 * screen guard.
 */
#include "app/platform/runner_window.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QtTest/QTest>

#include "app/platform/host_channels.h"
#include "app/platform/platform_providers.h"
#include "engine/core/messenger_hub.h"
#include "engine/qt_task_runner.h"
#include "host/common/window_host.h"
#include "tests/host/common/host_fakes.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using engine::Value;
using engine::ValueList;
using engine::ValueMap;

// Collects the application's log lines.
class LogCapture {
 public:
  // Qt takes a plain function as its handler, which cannot capture, so the lines sit in a static
  // list shared by all instances. A new capture clears it, and each puts back the handler it
  // found, so nested ones must end in reverse order.
  LogCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { lines().append(m); });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  QtMessageHandler previous_;
};

// Runs the loop until the task finished; its exception is thrown here.
template <class T>
T await(QCoro::Task<T> task) {
  // There is no optional of void, so bool fills the place for tasks without a result.
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  bool done = false;
  auto run = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
      } else {
        result = co_await task;
      }
    } catch (...) {
      // The task that run() returns is dropped, and an exception left in it would be lost. It is
      // carried out here and thrown again once the loop has stopped.
      error = std::current_exception();
    }
    done = true;
  };
  // A QCoro task starts at once and runs to its first suspension, so done may already be true when
  // the wait begins.
  run();
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return *result;
}

// The application's client against the host's own window handler (with fake ports), both
// ends on this thread's loop.
class RunnerWindowTest : public ::testing::Test {
 protected:
  RunnerWindowTest() { host_.attach(hub_.hostEnd()); }

  // Both ends post their messages on this loop: run what is queued, and what that queues.
  void settle() { test::flushEvents(); }

  // The order of these members matters: the hub needs the runner, the host needs the rig's ports
  // and the window needs the hub, and destruction runs the other way. log_ is last, so it captures
  // nothing from building or tearing down the others.
  engine::QtTaskRunner runner_;
  engine::MessengerHub hub_{runner_};
  host::testing::HostRig rig_;
  host::WindowHost host_{rig_.ports(runner_), false};
  RunnerWindow window_{hub_.appEnd()};
  LogCapture log_;
};

TEST_F(RunnerWindowTest, CallsReachTheHost) {
  TitleBarLayout layout;
  // The two points are the left top and right bottom corners, the same four numbers as in
  // CaptionRect. Close runs from 1234 to 1280 and is thus 46 wide.
  layout.minimize = QRectF(QPointF(1142, 0), QPointF(1188, 32));
  layout.maximize = QRectF(QPointF(1188, 0), QPointF(1234, 32));
  layout.close = QRectF(QPointF(1234, 0), QPointF(1280, 32));
  layout.dark = true;
  await(window_.setTitleBar(layout));
  EXPECT_EQ(host_.titleBar().close, (host::CaptionRect{1234, 0, 1280, 32}));
  EXPECT_EQ(host_.titleBar().minimize, (host::CaptionRect{1142, 0, 1188, 32}));
  EXPECT_EQ(host_.titleBar().height, 32.0);
  EXPECT_EQ(rig_.window.dark, true);

  await(window_.minimize());
  await(window_.toggleMaximize());
  await(window_.close());
  // Each call was awaited before the next began, so the log must show them in this order.
  EXPECT_EQ(rig_.window.log,
            (std::vector<std::string>{"postMinimize", "postToggleMaximize", "postClose"}));

  await(window_.post(ToastRequest{"<toast/>", "chat-1", "messages", false}));
  EXPECT_EQ(rig_.toasts.shown, (std::vector<std::string>{"messages/chat-1"}));
  // The group is passed first here, but the recorded pair holds "chat-1" first.
  await(window_.remove("messages", "chat-1"));
  ASSERT_EQ(rig_.toasts.removed.size(), 1u);
  EXPECT_EQ(rig_.toasts.removed[0].first, u"chat-1");
  EXPECT_EQ(rig_.toasts.removed[0].second, u"messages");
  await(window_.clear());
  // clear() arrives at the host as the removal of the empty group name.
  EXPECT_EQ(rig_.toasts.removedGroups, (std::vector<std::u16string>{u""}));

  EXPECT_TRUE(await(window_.setTray(true, "Abrir", "Salir", true)));
  ASSERT_TRUE(rig_.tray.shownLook.has_value());
  EXPECT_EQ(rig_.tray.shownLook->openLabel, u"Abrir");
  EXPECT_TRUE(rig_.tray.shownLook->rtl);
  await(window_.trayHint("Mirelvoss", "Still running"));
  EXPECT_EQ(rig_.tray.balloons.size(), 1u);

  EXPECT_FALSE(await(window_.autostart()));
  EXPECT_TRUE(await(window_.setAutostart(true)));
  // Read again after the change, to show that the value was kept and not just returned.
  EXPECT_TRUE(await(window_.autostart()));
  // The text names the kind of protection the host applied; nullopt would mean that none was
  // granted.
  EXPECT_EQ(await(window_.protect(true)), std::optional<QString>("exclude"));

  await(window_.quit());
  // Runs what the quit left on the queue before the window's end is checked.
  settle();
  EXPECT_FALSE(rig_.window.exists_);
  // Refusals are logged, so an empty log shows that none of the calls above was refused.
  EXPECT_TRUE(log_.lines().isEmpty());
}

TEST_F(RunnerWindowTest, RefusalsAreLoggedAndGiveNone) {
  rig_.window.topLevel = false;
  EXPECT_EQ(await(window_.protect(true)), std::nullopt);
  EXPECT_EQ(log_.lines(),
            QStringList{"mirelvoss window: the runner refused protect (protect-failed)"});
  rig_.toasts.refusal = "0x80004005 nope";
  // The line carries the method and the error code but not the host's own detail text.
  const QString refused = "mirelvoss window: the runner refused toast.show (toast-refused)";
  // Said once while the host keeps refusing (every arriving message asks again), and again
  // once it answered in between.
  for (int message = 0; message < 3; ++message) {
    await(window_.post(ToastRequest{"<toast/>", "t", "g", true}));
  }
  EXPECT_EQ(log_.lines().count(refused), 1) << log_.lines().join('\n').toStdString();
  rig_.toasts.refusal.reset();
  await(window_.post(ToastRequest{"<toast/>", "t", "g", true}));
  rig_.toasts.refusal = "0x80004005 nope";
  await(window_.post(ToastRequest{"<toast/>", "t", "g", true}));
  // The first three calls are refused and give one line, the fourth succeeds, and the fifth is
  // refused again, which makes two.
  EXPECT_EQ(log_.lines().count(refused), 2) << log_.lines().join('\n').toStdString();
  EXPECT_EQ(log_.lines().last(), refused);
}

TEST_F(RunnerWindowTest, WithoutAHostEverythingIsQuietlyNone) {
  // With no host to answer, the yes or no calls give false and protect() gives nullopt. Unlike a
  // refusal, this writes no log line.
  host_.teardown();
  EXPECT_FALSE(await(window_.autostart()));
  EXPECT_FALSE(await(window_.setAutostart(true)));
  EXPECT_FALSE(await(window_.setTray(true, "Open", "Quit", false)));
  EXPECT_EQ(await(window_.protect(true)), std::nullopt);
  await(window_.quit());
  EXPECT_TRUE(log_.lines().isEmpty());
  // The direct focus call lets the failure reach its caller.
  EXPECT_THROW(await(window_.isFocused()), HostChannelError);
  // The visibility notifier settles on visible.
  Notifier<bool>& visible = window_.visibility();
  // The notifier starts at false; the failed question to the host comes back through the loop and
  // only then makes it true.
  EXPECT_FALSE(visible.value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible.value(); }, 2000));
}

TEST_F(RunnerWindowTest, FocusFollowsTheWindow) {
  rig_.window.visible = true;
  rig_.window.foreground = true;
  EXPECT_TRUE(await(window_.isFocused()));
  rig_.window.foreground = false;
  // No event was sent in between, so this shows that isFocused() asks the host on each call.
  EXPECT_FALSE(await(window_.isFocused()));
}

TEST_F(RunnerWindowTest, FrameStateFollowsTheHost) {
  // Done before state() is first used: active starts as true, so only a false can prove that the
  // host's answer came in.
  host_.caption().setActive(false);
  Notifier<WindowFrameState>& state = window_.state();
  EXPECT_TRUE(state.value().active);  // until the host answered
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state.value().active; }, 2000));
  int changes = 0;
  Subscription counting = state.listen([&](const WindowFrameState&) { ++changes; });
  host_.caption().pointerMoved(host::CaptionButton::Close);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.value().hovered.has_value(); }, 2000));
  EXPECT_EQ(state.value().hovered, CaptionButton::Close);
  rig_.window.maximized = true;
  // Setting the fake window's flag tells nobody; this call makes the host report the new state.
  host_.frameStateChanged();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.value().maximized; }, 2000));
  // Counting began after the host's first answer, so the two are the hover and the maximizing. An
  // extra notice would make it three.
  EXPECT_EQ(changes, 2);
  // Later calls return the same notifier, so its listeners share one state.
  EXPECT_EQ(&window_.state(), &state);
}

TEST_F(RunnerWindowTest, VisibilityFollowsTheHost) {
  rig_.window.visible = true;
  Notifier<bool>& visible = window_.visibility();
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible.value(); }, 2000));
  host_.setLocked(true);
  // The fake window still says visible; the lock alone turns the notifier to false.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !visible.value(); }, 2000));
}

TEST_F(RunnerWindowTest, HiddenQuitAndShown) {
  int hidden = 0, quits = 0;
  Subscription h = window_.hidden([&] { ++hidden; });
  Subscription q = window_.quitRequested([&] { ++quits; });
  SharedFuture<void> shown = window_.shown();
  host_.firstFrame();
  host_.closeRequested();
  host_.trayCommand(host::TrayCommand::Quit);
  // The quit is sent last and messages keep their order, so once it is here the first frame and
  // the hiding have been handled too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 2000));
  EXPECT_EQ(hidden, 1);
  EXPECT_TRUE(shown.isFinished());
  EXPECT_FALSE(shown.hasError());
  h.cancel();
  host_.closeRequested();
  // Gives the second close time to arrive; without this the unchanged count would prove nothing.
  settle();
  EXPECT_EQ(hidden, 1);
}

TEST_F(RunnerWindowTest, ToastClicksKeptByTheHostReachTheFirstListener) {
  // Put in before anyone listens, so the host has to keep it until the subscription below.
  rig_.activations.push({"action=open&chatId=c1", {}});
  std::vector<ToastActivation> seen;
  Subscription first = window_.activations([&](const ToastActivation& a) { seen.push_back(a); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 2000));
  EXPECT_EQ(seen[0].args, "action=open&chatId=c1");
  // The printed form shows the action but leaves out the chat id.
  EXPECT_EQ(seen[0].toString(), "ToastActivation(open)");
  rig_.activations.push({"action=reply&chatId=c1&messageId=m1", {{"reply", "hola"}}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 2000));
  EXPECT_EQ(seen[1].inputs.value("reply"), "hola");
  // inputs holds what came along with the click, while fields() is parsed from args.
  EXPECT_EQ(seen[1].fields().value("messageId"), "m1");
  // A later listener gets only later clicks.
  std::vector<ToastActivation> later;
  Subscription second = window_.activations([&](const ToastActivation& a) { later.push_back(a); });
  settle();
  EXPECT_TRUE(later.empty());
}

TEST_F(RunnerWindowTest, MalformedEventsAreIgnored) {
  Notifier<bool>& visible = window_.visibility();
  Notifier<WindowFrameState>& state = window_.state();
  // Lets the host's first answers for both notifiers arrive before their values are noted. A late
  // answer could otherwise look like the effect of a malformed event.
  settle();
  const bool before = visible.value();
  const WindowFrameState stateBefore = state.value();
  std::vector<ToastActivation> seen;
  Subscription s = window_.activations([&](const ToastActivation& a) { seen.push_back(a); });
  // A second channel on the host's end, used to send raw messages that WindowHost would not form
  // itself.
  engine::MethodChannel host(hub_.hostEnd(), kWindowChannel);
  host.invokeMethod("visibility", ValueMap{});
  host.invokeMethod("visibility", ValueMap{{"visible", "yes"}});
  host.invokeMethod("frame", ValueList{});
  host.invokeMethod("toast.activated", ValueMap{{"args", 5}});
  host.invokeMethod("something.else", Value());
  std::optional<engine::MethodReply> reply;
  // Sent last and with a reply: once that is back, the five events before it have been handled.
  // Even an unknown method gets a successful null answer.
  host.invokeMethod("unknown", Value(), [&](const engine::MethodReply& r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_TRUE(reply->isSuccess());
  EXPECT_TRUE(reply->value().isNull());
  EXPECT_EQ(visible.value(), before);
  EXPECT_EQ(state.value(), stateBefore);
  EXPECT_TRUE(seen.empty());
}

TEST_F(RunnerWindowTest, DropsKeepNonEmptyTexts) {
  RunnerDrops drops(hub_.appEnd());
  std::vector<QStringList> seen;
  Subscription s = drops.dropped([&](const QStringList& paths) { seen.push_back(paths); });
  engine::MethodChannel host(hub_.hostEnd(), kDropChannel);
  host.invokeMethod("dropped", ValueList{"", 5, "/home/ana/a.png"});
  host.invokeMethod("dropped", ValueList{"", ""});
  host.invokeMethod("dropped", Value("not a list"));
  host_.filesDropped({u"/home/ana/b.pdf", u"/home/ana/c d.txt"});
  // Four messages go out but two lists come in. The first keeps only its one non-empty text, while
  // the list of empty texts and the value that is no list give no event at all.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 2000));
  settle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], QStringList{"/home/ana/a.png"});
  EXPECT_EQ(seen[1], (QStringList{"/home/ana/b.pdf", "/home/ana/c d.txt"}));
}

// A host that refuses "visibility" leaves the notifier visible.
TEST(RunnerWindowRefusingHost, VisibilityEndsVisible) {
  engine::QtTaskRunner runner;
  engine::MessengerHub hub(runner);
  // The channel object is gone after this statement, but its handler stays registered on the hub's
  // end and answers each later call with the error.
  engine::MethodChannel(hub.hostEnd(), kWindowChannel)
      .setMethodCallHandler([](const engine::MethodCall&, engine::MethodResult r) {
        r.error("busy", std::string("no"));
      });
  RunnerWindow window(hub.appEnd());
  LogCapture log;
  Notifier<bool>& visible = window.visibility();
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible.value(); }, 2000));
  EXPECT_EQ(log.lines(), QStringList{"mirelvoss window: the runner refused visibility (busy)"});
  EXPECT_THROW(await(window.isFocused()), HostChannelError);
}

TEST(WindowTypes, ActivationOf) {
  auto a = RunnerWindow::activationOf(
      ValueMap{{"args", "x=1"}, {"inputs", ValueMap{{"reply", "hi"}, {"n", 3}, {"b", "ok"}}}});
  ASSERT_TRUE(a.has_value());
  // The number under "n" is left out and the texts beside it are kept.
  EXPECT_EQ(a->inputs, (QMap<QString, QString>{{"reply", "hi"}, {"b", "ok"}}));
  auto noInputs = RunnerWindow::activationOf(ValueMap{{"args", "x"}, {"inputs", "no"}});
  // Inputs of the wrong type count as none, whereas missing args below void the whole activation.
  EXPECT_TRUE(noInputs && noInputs->inputs.isEmpty());
  EXPECT_FALSE(RunnerWindow::activationOf(ValueMap{{"inputs", ValueMap{}}}).has_value());
  EXPECT_FALSE(RunnerWindow::activationOf(Value("args")).has_value());
}

TEST(WindowTypes, ActivationFields) {
  struct Case {
    QString args;
    QMap<QString, QString> fields;
  } cases[] = {
      {"action=reply&chatId=c1&messageId=m1",
       {{"action", "reply"}, {"chatId", "c1"}, {"messageId", "m1"}}},
      {"action=open&name=Ana%20Mar%C3%ADa+L", {{"action", "open"}, {"name", "Ana Mar\u00eda L"}}},
      {"a=1&&b&a=2", {{"a", "2"}, {"b", ""}}},
      {"x=%2", {}},   // cut escape
      {"x=%zz", {}},  // not hexadecimal
      {"x=%C3", {}},  // not UTF-8
      {"", {}},
  };
  // "a=1&&b&a=2" splits into a=1, an empty part that is skipped, b without a value and a=2, which
  // replaces the first a. In the name "+" becomes a space and %C3%AD is one UTF-8 letter. A value
  // that cannot be decoded leaves x out altogether instead of making it empty.
  for (const auto& c : cases) {
    EXPECT_EQ((ToastActivation{c.args, {}}.fields()), c.fields) << c.args.toStdString();
  }
  // Without an action the printed form says null.
  EXPECT_EQ((ToastActivation{"chatId=1", {}}.toString()), "ToastActivation(null)");
}

TEST(WindowTypes, FrameStateFromMap) {
  struct Case {
    Value map;
    WindowFrameState state;
  } cases[] = {
      {ValueMap{}, {false, true, std::nullopt, std::nullopt}},
      {ValueMap{{"maximized", 1}, {"active", false}}, {false, false, std::nullopt, std::nullopt}},
      {ValueMap{{"maximized", true}, {"active", "no"}, {"hovered", "close"}, {"pressed", "Close"}},
       {true, true, CaptionButton::Close, std::nullopt}},
      {ValueMap{{"hovered", "minimize"}, {"pressed", "maximize"}},
       {false, true, CaptionButton::Minimize, CaptionButton::Maximize}},
  };
  // Values of the wrong type fall back to the defaults: maximized 1 stays false and active "no"
  // stays true. Button names must match in case, so "Close" gives no pressed button.
  for (const auto& c : cases) EXPECT_EQ(WindowFrameState::fromMap(c.map), c.state);
  EXPECT_EQ(qHash(cases[0].state), qHash(WindowFrameState{}));
}

TEST(WindowTypes, LayoutAndRequestForms) {
  TitleBarLayout layout;
  layout.close = QRectF(QPointF(10, 0), QPointF(56, 32));
  // Rectangles travel as left, top, right and bottom, so close ends in 56 and 32, not in its width
  // of 46. Buttons that were never set are sent as four zeros.
  EXPECT_EQ(layout.toMap(), Value(ValueMap{{"height", 32.0},
                                           {"minimize", ValueList{0.0, 0.0, 0.0, 0.0}},
                                           {"maximize", ValueList{0.0, 0.0, 0.0, 0.0}},
                                           {"close", ValueList{10.0, 0.0, 56.0, 32.0}},
                                           {"dark", false}}));
  TitleBarLayout other = layout;
  EXPECT_EQ(layout, other);
  EXPECT_EQ(qHash(layout), qHash(other));
  other.dark = true;
  EXPECT_NE(layout, other);
  EXPECT_EQ((ToastRequest{"<x/>", "call:9", "calls", false}.toString()),
            "ToastRequest(calls/call:9)");
}

TEST(AppPlatform, TheDesktopShellIsOneObjectAndTheWindowFrame) {
  AppPlatform& platform = AppPlatform::current();
  EXPECT_EQ(platform.desktopShell(), platform.desktopShell());
  // The shell and the frame are two base classes of one RunnerWindow, and pointers to them may
  // differ in address. Casting both down first makes the comparison fair.
  EXPECT_EQ(static_cast<void*>(dynamic_cast<RunnerWindow*>(platform.desktopShell())),
            static_cast<void*>(dynamic_cast<RunnerWindow*>(platform.windowFrame())));
  EXPECT_EQ(platform.fileDrops(), platform.fileDrops());
  EXPECT_TRUE(platform.desktop());
  EXPECT_EQ(platform.activityIdleAfter(), std::chrono::seconds(120));
  // No host installed in this process: the shell answers as without a host.
  EXPECT_FALSE(await(platform.desktopShell()->autostart()));
}

}  // namespace
}  // namespace mirelvoss

namespace mirelvoss {
namespace {

TEST(PlatformProviders, WindowVisibilityIsTheShellsNotifier) {
  // Both sides are addresses: the provider hands out the shell's own notifier, not a copy that
  // could drift from it.
  ProviderContainer container;
  EXPECT_EQ(container.read(windowVisibilityProvider),
            &AppPlatform::current().desktopShell()->visibility());
}

}  // namespace
}  // namespace mirelvoss

namespace mirelvoss {
namespace {

TEST(AppPlatform, EverySecretStoreIsNewAndDeviceKeysSitOnTheGivenOne) {
  AppPlatform& platform = AppPlatform::current();
  auto first = platform.newSecretStore();
  auto second = platform.newSecretStore();
  ASSERT_TRUE(first && second);
  // Both stores are still held here, so different pointers do mean different objects.
  EXPECT_NE(first, second);
  EXPECT_TRUE(platform.deviceKeys(first) != nullptr);
  // Even on the same store each call makes a new key object.
  EXPECT_NE(platform.deviceKeys(first), platform.deviceKeys(first));
  EXPECT_EQ(platform.platformName(), "linux");
}

}  // namespace
}  // namespace mirelvoss

namespace mirelvoss {
namespace {

// The guard over the host window: the Windows answers hold, this desktop's refusal does not.
TEST_F(RunnerWindowTest, TheScreenGuardHoldsOnlyWhatTheHostGrants) {
  ShellScreenGuard guard([this] { return static_cast<DesktopShell*>(&window_); });
  EXPECT_TRUE(await(guard.protect()));
  EXPECT_EQ(rig_.window.affinity, host::kAffinityExclude);
  await(guard.release());
  // This was the only hold on the guard, so its release takes the protection off the window.
  EXPECT_EQ(rig_.window.affinity, host::kAffinityNone);

  // The host falls back to "monitor" where exclusion is unknown.
  rig_.window.acceptedAffinities = {host::kAffinityNone, host::kAffinityMonitor};
  // The weaker mode still counts as protection, so the guard says yes.
  EXPECT_TRUE(await(guard.protect()));
  await(guard.release());

  // This desktop: only "none" is taken, so the host answers "protect-failed".
  rig_.window.acceptedAffinities = {host::kAffinityNone};
  EXPECT_FALSE(await(guard.protect()));
  // A refused protect() leaves no hold behind, so no release() is owed for it.
  EXPECT_EQ(guard.count(), 0);

  // A null shell is a valid answer from the function and means that nothing can be protected.
  ShellScreenGuard hostless([] { return static_cast<DesktopShell*>(nullptr); });
  EXPECT_FALSE(await(hostless.protect()));
}

}  // namespace
}  // namespace mirelvoss
