/*
 * Checks the window and its channels without a running engine, through an in-process hub that
 * joins the host's end to the application's. callFromApp runs the event loop until the reply
 * lands, so a test can treat the asynchronous channel as a plain call.
 */
#include "host/linux/host_window.h"

#include <gtest/gtest.h>
#include <QtTest/QTest>

#include <optional>

#include "engine/core/messenger_hub.h"
#include "engine/qt_task_runner.h"

namespace mirelvoss::host {
namespace {

using engine::MethodReply;

class HostWindowTest : public ::testing::Test {
 protected:
  MethodReply callFromApp(const char* channel, const char* method) {
    std::optional<MethodReply> reply;
    engine::MethodChannel(hub_.appEnd(), channel)
        .invokeMethod(method, engine::Value(), [&](const MethodReply& r) { reply = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
    // After a timeout the expectation above has already failed; the substitute error avoids
    // reading an empty optional.
    return reply.value_or(MethodReply::error("test", "no reply"));
  }

  engine::QtTaskRunner runner_;
  engine::MessengerHub hub_{runner_};
  // Held as a plain pointer because the window becomes the view's parent, and a Qt parent deletes
  // its children.
  engine::EngineView* view_ = new engine::EngineView;
  HostWindow window_{view_, hub_.hostEnd()};
};

TEST_F(HostWindowTest, AFramelessWindowFilledByTheEnginesView) {
  window_.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(window_.windowTitle(), "Mirelvoss");
  EXPECT_TRUE(window_.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window_.size(), QSize(1280, 720));
  EXPECT_EQ(view_->parentWidget(), &window_);
  EXPECT_EQ(view_->geometry(), window_.rect());
}

TEST_F(HostWindowTest, TheWindowChannelIsServedAndTheDropChannelIsNot) {
  // Until the window's methods exist, a call is known to be unimplemented, not unheard.
  EXPECT_TRUE(callFromApp(kWindowChannel, "frame").isNotImplemented());
  EXPECT_TRUE(callFromApp(kDropChannel, "dropped").isNoHandler());
}

}  // namespace
}  // namespace mirelvoss::host
