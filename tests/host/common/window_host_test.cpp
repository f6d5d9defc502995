/*
 * Checks WindowHost from both of its sides: method calls from the application over the window
 * channel, and inputs from the system such as close requests, tray commands, toast clicks and
 * dropped files. The fixture joins the two ends through a MessengerHub and replaces window, tray,
 * toasts, autostart and timer with the fakes in HostRig. Replies and events travel through
 * ManualLoop, so nothing arrives until a test runs the loop. Frame and visibility events also need
 * a first question from the application, and toast clicks wait for "toast.listen".
 */
#include "host/common/window_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/messenger_hub.h"
#include "tests/host/common/host_fakes.h"

namespace mirelvoss::host {
namespace {

using engine::MethodReply;
using engine::Value;
using engine::ValueList;
using engine::ValueMap;
using testing::HostRig;
using testing::ManualLoop;

// One event as the application received it. Those from the drop channel carry the prefix "drop:"
// in their name.
struct Event {
  std::string name;
  Value arguments;
};

// The host wired to fakes, with the application's end of both channels.
class WindowHostTest : public ::testing::Test {
 protected:
  WindowHostTest() { host_.attach(hub_.hostEnd()); }

  // Both channels write to one list, so the order of events is kept across them. Each event is
  // answered with success, which by itself must not make the host do more, for example quit.
  void SetUp() override {
    auto record = [this](const char* channel) {
      return [this, channel](const engine::MethodCall& call, engine::MethodResult result) {
        events_.push_back(
            {std::string(channel) == kDropChannel ? "drop:" + call.method : call.method,
             call.arguments});
        result.success();
      };
    };
    appWindow_.setMethodCallHandler(record(kWindowChannel));
    // The channel object is a temporary. The handler outlives it because it is kept under the
    // channel's name at the messenger.
    engine::MethodChannel(hub_.appEnd(), kDropChannel).setMethodCallHandler(record(kDropChannel));
  }

  // Sends one method call and runs the loop until its reply is in. The same run delivers events
  // that were still pending. If no reply comes, the check fails and a made-up error is returned,
  // so that the test can go on.
  MethodReply call(const std::string& method, const Value& arguments = Value()) {
    std::optional<MethodReply> reply;
    appWindow_.invokeMethod(method, arguments, [&](const MethodReply& r) { reply = r; });
    loop_.run();
    EXPECT_TRUE(reply.has_value()) << method;
    return reply.value_or(MethodReply::error("test", "no reply"));
  }

  // Runs the loop first, then lists the events since the start of the test. The list is not
  // cleared, so a later call repeats the earlier names.
  std::vector<std::string> eventNames() {
    loop_.run();
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.name);
    return names;
  }

  // The order of these members matters: each is built from those above it, the hub from the loop
  // and the host from the rig and the loop. They are destroyed in reverse, so the host goes before
  // the ports it works with.
  ManualLoop loop_;
  engine::MessengerHub hub_{loop_};
  HostRig rig_;
  WindowHost host_{rig_.ports(loop_), false};
  engine::MethodChannel appWindow_{hub_.appEnd(), kWindowChannel};
  std::vector<Event> events_;
};

TEST_F(WindowHostTest, BadArgumentsAnswerTheirExactPairs) {
  struct Case {
    const char* method;
    Value arguments;
    const char* code;
    const char* message;
  } cases[] = {
      {"setTitleBar", Value(), "bad-arguments", "setTitleBar takes a map"},
      {"setTitleBar", ValueList{}, "bad-arguments", "setTitleBar takes a map"},
      {"protect", Value(true), "bad-arguments", "protect takes a map"},
      {"protect", ValueMap{}, "bad-arguments", "protect takes on: bool"},
      {"protect", ValueMap{{"on", "yes"}}, "bad-arguments", "protect takes on: bool"},
      {"tray.set", Value("x"), "bad-arguments", "tray.set takes a map"},
      {"tray.hint", Value(), "bad-arguments", "tray.hint takes a map"},
      {"autostart.set", Value(std::int32_t{1}), "bad-arguments", "autostart.set takes a map"},
      {"toast.show", Value(), "bad-arguments", "toast.show takes a map"},
      {"toast.remove", Value(), "bad-arguments", "toast.remove takes a map"},
  };
  // The argument's type is checked first and its fields after that, which is why an empty list and
  // an empty map get different messages from methods that take a map.
  for (const auto& c : cases) {
    MethodReply reply = call(c.method, c.arguments);
    ASSERT_TRUE(reply.isError()) << c.method;
    EXPECT_EQ(reply.errorCode(), c.code) << c.method;
    EXPECT_EQ(reply.errorMessage(), c.message) << c.method;
  }
  EXPECT_TRUE(call("maximize").isNotImplemented());
  // Method names are matched with their letter case, and an unknown name is told apart from bad
  // arguments.
  EXPECT_TRUE(call("tray.SET", ValueMap{}).isNotImplemented());
}

TEST_F(WindowHostTest, NoArgumentMethodsIgnoreTheirArgument) {
  rig_.window.visible = true;
  rig_.window.foreground = true;
  struct Case {
    const char* method;
    Value reply;
  } cases[] = {
      {"isFocused", true},         {"isVisible", true},
      {"minimize", Value()},       {"close", Value()},
      {"toggleMaximize", Value()}, {"toast.clear", Value()},
      {"autostart.get", false},    {"toast.history", ValueList{}},
  };
  for (const auto& c : cases) {
    // The list would be refused by a method that reads a map, so success shows that these do not
    // look at it.
    MethodReply reply = call(c.method, ValueList{"ignored"});
    ASSERT_TRUE(reply.isSuccess()) << c.method;
    EXPECT_EQ(reply.value(), c.reply) << c.method;
  }
  EXPECT_EQ(rig_.window.log,
            (std::vector<std::string>{"postMinimize", "postClose", "postToggleMaximize"}));
  // toast.clear reaches the port as the removal of a group with an empty name.
  EXPECT_EQ(rig_.toasts.removedGroups, (std::vector<std::u16string>{u""}));
}

TEST_F(WindowHostTest, FocusAndVisibleReadTheWindow) {
  struct Case {
    // Visible needs a window that exists, is shown and is not minimized. Focused needs the
    // foreground as well: the second case loses only the foreground and is still visible.
    bool exists, visible, minimized, foreground;
    bool focused, isVisible;
  } cases[] = {
      {true, true, false, true, true, true},    {true, true, false, false, false, true},
      {true, true, true, true, false, false},   {true, false, false, true, false, false},
      {false, true, false, true, false, false},
  };
  for (const auto& c : cases) {
    rig_.window.exists_ = c.exists;
    rig_.window.visible = c.visible;
    rig_.window.minimized = c.minimized;
    rig_.window.foreground = c.foreground;
    EXPECT_EQ(call("isFocused").value(), Value(c.focused));
    EXPECT_EQ(call("isVisible").value(), Value(c.isVisible));
  }
}

TEST_F(WindowHostTest, SetTitleBarReadsStrictly) {
  EXPECT_TRUE(call("setTitleBar", ValueMap{{"height", 40},
                                           {"minimize", ValueList{1.0, 2.0, 3.0, 4.0}},
                                           {"maximize", ValueList{1, 2, 3, 4}},
                                           {"close", ValueList{1.0, 2.0, 3.0}},
                                           {"dark", true}})
                  .isSuccess());
  EXPECT_EQ(host_.titleBar().height, 40.0);
  EXPECT_EQ(host_.titleBar().minimize, (CaptionRect{1, 2, 3, 4}));
  // A rectangle needs exactly four doubles. Anything else gives the empty rectangle, and the call
  // still succeeds.
  EXPECT_EQ(host_.titleBar().maximize, CaptionRect{});  // integers: no rectangle
  EXPECT_EQ(host_.titleBar().close, CaptionRect{});
  EXPECT_EQ(rig_.window.layout, host_.titleBar());
  EXPECT_EQ(rig_.window.dark, true);

  // A height counts as a double or a 32-bit integer, like the 40 above. Everything else here gives
  // 32, not the height set before: after 28.5 the text "40" leads to 32.
  struct Case {
    Value height;
    double expected;
  } heights[] = {
      {Value(28.5), 28.5}, {Value("40"), 32}, {Value(std::int64_t{40}), 32}, {Value(), 32}};
  for (const auto& c : heights) {
    call("setTitleBar", ValueMap{{"height", c.height}});
    EXPECT_EQ(host_.titleBar().height, c.expected);
  }
  // Without "dark" (or with a non-flag) the override stays as it was.
  rig_.window.dark.reset();
  call("setTitleBar", ValueMap{{"dark", "yes"}});
  EXPECT_FALSE(rig_.window.dark.has_value());
}

TEST_F(WindowHostTest, FrameEventsOnlyAfterAskingAndOnlyOnChange) {
  host_.caption().setActive(true);  // before "frame": nobody is told
  EXPECT_TRUE(eventNames().empty());
  // Asking for the frame also switches its events on. The reply already holds the active state set
  // earlier, so nothing is lost by staying silent until now.
  const Value first = call("frame").value();
  EXPECT_EQ(
      first,
      Value(ValueMap{
          {"active", true}, {"hovered", Value()}, {"maximized", false}, {"pressed", Value()}}));
  EXPECT_EQ(call("frame").value(), first);
  EXPECT_TRUE(eventNames().empty());

  host_.caption().pointerMoved(CaptionButton::Close);
  host_.caption().sized(true);  // minimizing: no change, no event
  rig_.window.maximized = true;
  // The host reads the window again and compares with what it sent last, so the first call sends
  // an event and the second does not.
  host_.frameStateChanged();
  host_.frameStateChanged();  // the same state again
  loop_.run();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].arguments["hovered"], Value("close"));
  EXPECT_EQ(events_[1].arguments["maximized"], Value(true));
}

TEST_F(WindowHostTest, VisibilityFollowsEveryInputOnceAsked) {
  rig_.window.visible = true;
  host_.setLocked(true);  // not asked yet: nothing sent
  EXPECT_TRUE(eventNames().empty());
  // The lock set before the question still counts, so a shown window is reported as not visible.
  EXPECT_EQ(call("visibility").value(), Value(false));
  host_.setLocked(false);
  rig_.window.cloaked = true;
  // The recheck is only queued here. It reads the window when the loop runs, so a short cloaking
  // that is over by then causes no event.
  host_.postVisibilityRecheck();
  rig_.window.cloaked = false;
  loop_.run();  // the recheck runs later: by then it is uncloaked again, nothing changed
  rig_.window.minimized = true;
  host_.recheckVisibility();
  rig_.window.minimized = false;
  host_.recheckVisibility();
  host_.setDisplayOn(false);
  host_.setDisplayOn(true);
  host_.setSuspended(true);
  host_.setSuspended(true);
  loop_.run();
  std::vector<bool> sent;
  for (const auto& e : events_) sent.push_back(e.arguments["visible"].asBool());
  // In order: unlocked, minimized, restored, display off, display on, suspended. The second
  // setSuspended changes nothing and adds no entry.
  EXPECT_EQ(sent, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(WindowHostTest, CloseHidesToTheTrayUntilQuitting) {
  rig_.window.visible = true;
  // Asked here so that the change caused by hiding is sent as an event below.
  call("visibility");
  // The result says whether the window may really close. False means the host has hidden it
  // instead and the window must be kept.
  EXPECT_FALSE(host_.closeRequested());
  EXPECT_FALSE(rig_.window.visible);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"hidden", "visibility"}));
  EXPECT_TRUE(rig_.window.exists_);

  host_.quitNow();
  EXPECT_TRUE(host_.closeRequested());  // now a close ends the window
}

TEST_F(WindowHostTest, QuitIsAnsweredBeforeTheWindowCloses) {
  rig_.tray.accepts = true;
  call("tray.set", ValueMap{{"dot", true}});
  std::optional<MethodReply> reply;
  std::vector<std::string> logAtReply;
  appWindow_.invokeMethod("quit", Value(), [&](const MethodReply& r) {
    reply = r;
    // Copied at the moment of the reply. Comparing the log only at the end could not show which
    // came first.
    logAtReply = rig_.window.log;
  });
  loop_.run();
  ASSERT_TRUE(reply && reply->isSuccess());
  EXPECT_TRUE(logAtReply.empty());
  EXPECT_EQ(rig_.window.log, (std::vector<std::string>{"destroy"}));
  EXPECT_TRUE(host_.quitting());
  EXPECT_FALSE(host_.tray().present());
  // Quitting takes down the toasts of the group "calls" and asks for no other removal.
  EXPECT_EQ(rig_.toasts.removedGroups, (std::vector<std::u16string>{u"calls"}));
}

// The tray's Quit does not close the window itself. It sends quitRequested and starts a 3000 ms
// timer, so the application can finish its work and call "quit". If it does not, the timer's end
// closes the window.
TEST_F(WindowHostTest, TrayQuitAsksTheApplicationAndFallsBack) {
  host_.trayCommand(TrayCommand::Quit);
  EXPECT_EQ(rig_.timer.runningMs, 3000);
  host_.trayCommand(TrayCommand::Quit);  // again: the timer restarts
  EXPECT_EQ(rig_.timer.starts, 2);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"quitRequested", "quitRequested"}));
  // The application has answered both events with success, but that is no call to "quit", so the
  // window stays.
  EXPECT_TRUE(rig_.window.exists_);
  rig_.timer.expire();
  EXPECT_FALSE(rig_.window.exists_);
  EXPECT_TRUE(host_.quitting());
}

TEST_F(WindowHostTest, QuitWithoutAChannelIsImmediate) {
  host_.teardown();
  // After teardown there is nobody to ask, so waiting for the timer would only delay the end. The
  // window is gone as soon as the loop has run.
  host_.beginQuit();
  EXPECT_FALSE(rig_.timer.runningMs);
  loop_.run();
  EXPECT_FALSE(rig_.window.exists_);
  // After teardown the channel has no handler at all.
  EXPECT_TRUE(call("frame").isNoHandler());
}

TEST_F(WindowHostTest, ShownGoesOutOnce) {
  host_.firstFrame();
  EXPECT_EQ(rig_.window.log, (std::vector<std::string>{"showNormal"}));
  // "shown" is tied to the first time the window is really showing, not to the first frame. The
  // second windowShowing below sends nothing.
  host_.windowShowing();
  host_.closeRequested();
  host_.showAndFocus();
  host_.windowShowing();
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"shown", "hidden"}));
  EXPECT_EQ(rig_.window.log,
            (std::vector<std::string>{"showNormal", "hide", "show", "foreground"}));
}

TEST(WindowHostStartHidden, NoShowAtTheFirstFrameAndShownAtTheFirstShowing) {
  ManualLoop loop;
  engine::MessengerHub hub(loop);
  HostRig rig;
  // Built by hand because the fixture's host does not start hidden.
  WindowHost host(rig.ports(loop), true);
  host.attach(hub.hostEnd());
  std::vector<std::string> events;
  engine::MethodChannel(hub.appEnd(), kWindowChannel)
      .setMethodCallHandler([&](const engine::MethodCall& c, engine::MethodResult r) {
        events.push_back(c.method);
        r.success();
      });
  host.firstFrame();
  loop.run();
  EXPECT_TRUE(rig.window.log.empty());
  EXPECT_TRUE(events.empty());
  // The tray's Open: shown for the first time, normal state.
  host.trayCommand(TrayCommand::Open);
  host.windowShowing();
  host.closeRequested();
  rig.window.minimized = true;
  host.trayCommand(TrayCommand::Open);
  host.windowShowing();
  loop.run();
  EXPECT_EQ(events, (std::vector<std::string>{"shown", "hidden"}));
  EXPECT_EQ(rig.window.log, (std::vector<std::string>{"showNormal", "foreground", "hide", "restore",
                                                      "foreground"}));
}

TEST_F(WindowHostTest, Protect) {
  using Affinities = std::vector<std::uint32_t>;
  struct Case {
    const char* name;
    bool on;
    // The affinities the fake window takes. Turning on prefers 0x11, which is answered as
    // "exclude", and falls back to 1, answered as "monitor". Turning off asks for 0, so a window
    // that takes only 1 refuses it.
    Affinities accepted;
    bool topLevel;
    // The answer rests on the affinity read back from the window. If reading fails, the call is an
    // error even though the window took the value.
    bool readBack;
    std::optional<std::string> reply;  // nullopt: protect-failed
  } cases[] = {
      {"exclude", true, {0, 1, 0x11}, true, true, "exclude"},
      {"no exclude on this system", true, {0, 1}, true, true, "monitor"},
      {"nothing accepted", true, {0}, true, true, std::nullopt},
      {"off", false, {0, 1, 0x11}, true, true, "none"},
      {"off refused", false, {1}, true, true, std::nullopt},
      {"no top-level window", true, {0, 1, 0x11}, false, true, std::nullopt},
      {"read-back fails", true, {0, 1, 0x11}, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    rig_.window.acceptedAffinities = c.accepted;
    rig_.window.topLevel = c.topLevel;
    rig_.window.readBackWorks = c.readBack;
    // Back to 0, so a value left by the previous case cannot pass for a success of this one.
    rig_.window.affinity = 0;
    MethodReply reply = call("protect", ValueMap{{"on", c.on}});
    if (c.reply) {
      ASSERT_TRUE(reply.isSuccess()) << c.name;
      EXPECT_EQ(reply.value(), Value(*c.reply)) << c.name;
    } else {
      ASSERT_TRUE(reply.isError()) << c.name;
      EXPECT_EQ(reply.errorCode(), "protect-failed") << c.name;
      EXPECT_EQ(reply.errorMessage(), "the window's display affinity did not change") << c.name;
    }
  }
}

TEST_F(WindowHostTest, ToastClicksWaitForListenThenComeAsEvents) {
  rig_.activations.push({"action=open&chatId=1", {}});
  loop_.run();
  // A click before "toast.listen" is kept, not sent, because the application may not be ready for
  // it. The listen call then returns the waiting clicks in their order.
  EXPECT_TRUE(events_.empty());
  rig_.activations.push({"action=reply&chatId=1", {{"reply", "hi"}}});
  const Value listened = call("toast.listen").value();
  EXPECT_EQ(listened,
            Value(ValueList{ValueMap{{"args", "action=open&chatId=1"}, {"inputs", ValueMap{}}},
                            ValueMap{{"args", "action=reply&chatId=1"},
                                     {"inputs", ValueMap{{"reply", "hi"}}}}}));
  // From now on each click is an event, also from another thread.
  std::thread clicker([this] {
    rig_.activations.push({"a", {}});
    rig_.activations.push({"b", {}});
  });
  // Joined before the loop runs, so both clicks are queued in a fixed order. They are delivered on
  // this thread, which keeps events_ free of access from two threads.
  clicker.join();
  loop_.run();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].name, "toast.activated");
  EXPECT_EQ(events_[0].arguments["args"], Value("a"));
  EXPECT_EQ(events_[1].arguments["args"], Value("b"));
  // The clicks that waited were handed over by the first call, and later ones went out as events,
  // so none is given twice.
  EXPECT_EQ(call("toast.listen").value(), Value(ValueList{}));
}

TEST_F(WindowHostTest, ToastMethods) {
  EXPECT_TRUE(
      call("toast.show",
           ValueMap{{"xml", "<toast/>"}, {"tag", "chat-1"}, {"group", "messages"}, {"quiet", true}})
          .isSuccess());
  EXPECT_EQ(rig_.toasts.lastXml, u"<toast/>");
  EXPECT_TRUE(rig_.toasts.lastQuiet);
  // Each entry is the group and the tag joined by a slash.
  EXPECT_EQ(call("toast.history").value(), Value(ValueList{"messages/chat-1"}));
  // The group is a number, not text, so it is read as empty and the call still goes through.
  call("toast.remove", ValueMap{{"tag", "chat-1"}, {"group", 7}});
  ASSERT_EQ(rig_.toasts.removed.size(), 1u);
  EXPECT_EQ(rig_.toasts.removed[0], (std::pair<std::u16string, std::u16string>{u"chat-1", u""}));

  rig_.toasts.refusal = "0x80070490 Element not found.";
  MethodReply refused = call("toast.show", ValueMap{{"xml", "<toast/>"}});
  ASSERT_TRUE(refused.isError());
  EXPECT_EQ(refused.errorCode(), "toast-refused");
  EXPECT_EQ(refused.errorMessage(), "0x80070490 Element not found.");
  EXPECT_EQ(toastErrorText(0x80070490, "Element not found."), "0x80070490 Element not found.");
  // The code is padded to eight hex digits, so 0x1 becomes 0x00000001.
  EXPECT_EQ(toastErrorText(0x1, "x"), "0x00000001 x");
}

TEST_F(WindowHostTest, TrayAndAutostartMethods) {
  rig_.tray.accepts = false;
  EXPECT_TRUE(
      call("tray.set",
           ValueMap{{"dot", true}, {"openLabel", "Open"}, {"quitLabel", "\xff"}, {"rtl", 1}})
          .isSuccess());  // answered even when the icon could not be shown
  // The refused icon is wanted but not present. The byte 0xff is not valid UTF-8, so the quit
  // label is stored as empty and the call is not refused.
  EXPECT_EQ(call("tray.state").value(), Value(ValueMap{{"wanted", true},
                                                       {"present", false},
                                                       {"dot", true},
                                                       {"openLabel", "Open"},
                                                       {"quitLabel", ""}}));
  call("tray.hint", ValueMap{{"title", "t"}});  // absent icon: no balloon
  EXPECT_TRUE(rig_.tray.balloons.empty());

  EXPECT_EQ(call("autostart.set", ValueMap{{"on", true}}).value(), Value(true));
  EXPECT_EQ(rig_.autostart.command, u"\"/opt/Mirelvoss/Mirelvoss\" --tray");
  // The command is still registered, but the off mark wins, so the answer is false.
  rig_.autostart.off = true;
  EXPECT_EQ(call("autostart.get").value(), Value(false));
  // "no" is not a flag and counts as off, so the command is deleted. "protect" is stricter and
  // refuses such a value.
  EXPECT_EQ(call("autostart.set", ValueMap{{"on", "no"}}).value(), Value(false));
  EXPECT_TRUE(rig_.autostart.command.empty());
}

TEST_F(WindowHostTest, DropsKeepReadablePathsInOrder) {
  host_.filesDropped(
      {u"/home/ana/a.png", u"", std::u16string(1, char16_t(0xD800)), u"/home/ana/b c.pdf"});
  host_.filesDropped({u"", std::u16string(1, char16_t(0xDC00))});  // nothing readable
  loop_.run();
  // The empty path and the lone surrogate are left out one by one, and the rest keeps its order.
  // The second drop has nothing left, so no event is sent for it.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "drop:dropped");
  EXPECT_EQ(events_[0].arguments, Value(ValueList{"/home/ana/a.png", "/home/ana/b c.pdf"}));
}

TEST(HostActivations, LaterEqualKeysWinAndTextsConvertStrictly) {
  auto activation = makeActivation(
      u"action=reply",
      {{u"reply", u"one"}, {u"reply", u"two"}, {u"x", std::u16string(1, char16_t(0xD800))}});
  EXPECT_EQ(activation.inputs.at("reply"), "two");
  // Text that cannot be converted becomes empty, but its key stays in the map.
  EXPECT_EQ(activation.inputs.at("x"), "");
  EXPECT_EQ(activationToMap(makeActivation(u"a", {})),
            Value(ValueMap{{"args", "a"}, {"inputs", ValueMap{}}}));
}

}  // namespace
}  // namespace mirelvoss::host
