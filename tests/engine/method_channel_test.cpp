// Method channels across the in-process hub, on the real Qt event loop.

#include "engine/core/method_channel.h"

#include <gtest/gtest.h>
#include <QTimer>
#include <QtTest/QTest>

#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/core/messenger_hub.h"
#include "engine/qt_task_runner.h"
#include "tests/support/async_wait.h"

namespace mirelvoss::engine {
namespace {

// Joins both ends of one hub in a single process, so a call and its reply travel on the same event
// loop.
class MethodChannelTest : public ::testing::Test {
 protected:
  // Invokes on the app end and waits for the one reply.
  MethodReply call(const MethodChannel& channel, const std::string& method,
                   const Value& arguments = Value()) {
    // The reply comes through the event loop, so the wait has to run it. If two seconds pass
    // without one, the caller gets an error reply with the code "test" in place of an empty
    // optional.
    std::optional<MethodReply> reply;
    channel.invokeMethod(method, arguments, [&](const MethodReply& r) { reply = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000)) << method;
    return reply.value_or(MethodReply::error("test", "no reply"));
  }

  // Declaration order matters: the hub is built on the runner and the channels on the hub's ends,
  // and destruction runs the other way round.
  QtTaskRunner runner_;
  MessengerHub hub_{runner_};
  MethodChannel hostWindow_{hub_.hostEnd(), "mirelvoss/window"};
  MethodChannel appWindow_{hub_.appEnd(), "mirelvoss/window"};
};

TEST_F(MethodChannelTest, EachKindOfAnswerReachesTheCaller) {
  hostWindow_.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "echo") result.success(call.arguments);
    if (call.method == "refuse") result.error("bad-arguments", "protect takes a map");
    if (call.method == "refuseBare") result.error("protect-failed");
    if (call.method == "unknown") result.notImplemented();
    if (call.method == "throw") throw std::runtime_error("broken");
    // "drop": the result goes unanswered.
  });

  Value arguments(ValueMap{{"on", Value(true)}, {"n", Value(std::int64_t{3})}});
  MethodReply echo = call(appWindow_, "echo", arguments);
  ASSERT_TRUE(echo.isSuccess());
  EXPECT_EQ(echo.value(), arguments);

  MethodReply refused = call(appWindow_, "refuse");
  ASSERT_TRUE(refused.isError());
  EXPECT_EQ(refused.errorCode(), "bad-arguments");
  EXPECT_EQ(refused.errorMessage(), "protect takes a map");

  MethodReply bare = call(appWindow_, "refuseBare");
  ASSERT_TRUE(bare.isError());
  // A missing message arrives as nullopt, not as an empty string.
  EXPECT_EQ(bare.errorMessage(), std::nullopt);

  EXPECT_TRUE(call(appWindow_, "unknown").isNotImplemented());
  // The handler returns and its unanswered result goes away; the caller still gets a reply, the
  // same as for an unknown method.
  EXPECT_TRUE(call(appWindow_, "drop").isNotImplemented());

  // The exception does not escape into the event loop: its what() text becomes the message under
  // the code kHandlerFailed.
  MethodReply threw = call(appWindow_, "throw");
  ASSERT_TRUE(threw.isError());
  EXPECT_EQ(threw.errorCode(), kHandlerFailed);
  EXPECT_EQ(threw.errorMessage(), "broken");
}

TEST_F(MethodChannelTest, NoHandlerIsToldApartFromNotImplemented) {
  MethodChannel drop(hub_.appEnd(), "mirelvoss/drop");
  EXPECT_TRUE(call(drop, "anything").isNoHandler());

  // A handler set on the sender's own end does not answer its own calls.
  appWindow_.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
  EXPECT_TRUE(call(appWindow_, "frame").isNoHandler());

  hostWindow_.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
  EXPECT_TRUE(call(appWindow_, "frame").isSuccess());
  // A null handler takes the old one away, and the channel answers as if none had been set.
  hostWindow_.setMethodCallHandler(nullptr);
  EXPECT_TRUE(call(appWindow_, "frame").isNoHandler());
}

// Both calls are queued before the loop runs, so "invoked" comes first. Handling the first call
// posts its reply behind the second call: the queue goes from first, second to second, reply
// first. That is why the second call is answered before the first reply arrives, though the first
// result.success() was called earlier.
TEST_F(MethodChannelTest, DeliveryIsQueuedNeverReentrant) {
  std::vector<std::string> events;
  hostWindow_.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    events.push_back("handled " + call.method);
    result.success();
    events.push_back("answered " + call.method);
  });
  bool replied = false;
  appWindow_.invokeMethod("first", Value(), [&](const MethodReply&) {
    events.push_back("reply first");
    replied = true;
  });
  appWindow_.invokeMethod("second");
  events.push_back("invoked");
  ASSERT_TRUE(QTest::qWaitFor([&] { return replied; }, 2000));
  test::flushEvents();  // the hub posts every message: whatever else was sent has arrived
  EXPECT_EQ(events, (std::vector<std::string>{"invoked", "handled first", "answered first",
                                              "handled second", "answered second", "reply first"}));
}

TEST_F(MethodChannelTest, ALaterAnswerCountsAndOnlyTheFirstOne) {
  hostWindow_.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    // The lambda holds its own copy of the result, which keeps it answerable after the handler has
    // returned; mutable makes that copy non-const.
    QTimer::singleShot(10, [result]() mutable {
      result.success(Value("late"));
      result.error("too-late");
      result.notImplemented();
    });
  });
  // Counted because the optional alone would hide a second reply by overwriting the first.
  int replies = 0;
  std::optional<MethodReply> reply;
  appWindow_.invokeMethod("show", Value(), [&](const MethodReply& r) {
    ++replies;
    reply = r;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  test::flushEvents();  // the later answers were given with the first, their replies posted
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(reply->value(), Value("late"));
}

TEST_F(MethodChannelTest, EventsFromTheHostReachTheApplicationsHandler) {
  std::vector<MethodCall> seen;
  appWindow_.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    seen.push_back(call);
    result.success();
  });
  hostWindow_.invokeMethod("shown");
  hostWindow_.invokeMethod("visibility", Value(ValueMap{{"visible", Value(false)}}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 2000));
  EXPECT_EQ(seen[0].method, "shown");
  EXPECT_TRUE(seen[0].arguments.isNull());
  EXPECT_EQ(seen[1].arguments["visible"], Value(false));
}

TEST_F(MethodChannelTest, BytesThatAreNoCallAreAnsweredWithAnError) {
  hostWindow_.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
  std::optional<BinaryReply> reply;
  // Goes around MethodChannel, whose encoding would make a valid call. The handler answers success
  // to whatever reaches it, so the error shows that the bytes were turned away before it.
  hub_.appEnd().send("mirelvoss/window", Bytes{9, 9}, [&](BinaryReply r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  // The outer optional says that the callback ran, the inner one that the answer carried bytes.
  ASSERT_TRUE(reply->has_value());
  MethodReply decoded = decodeEnvelope(**reply);
  ASSERT_TRUE(decoded.isError());
  EXPECT_EQ(decoded.errorCode(), kMalformedCall);
}

TEST(MessengerHub, WorkQueuedWhenTheHubGoesIsDropped) {
  QtTaskRunner runner;
  bool handled = false;
  bool replied = false;
  {
    // The hub is destroyed with the call still queued, while the runner lives on. Flushing
    // afterwards gives a left-over task the chance to run; neither the handler nor the reply
    // callback may be called.
    MessengerHub hub(runner);
    MethodChannel host(hub.hostEnd(), "c");
    host.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
      handled = true;
      r.success();
    });
    MethodChannel(hub.appEnd(), "c").invokeMethod("m", Value(), [&](const MethodReply&) {
      replied = true;
    });
  }
  test::flushEvents();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace mirelvoss::engine
