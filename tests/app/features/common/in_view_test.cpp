// Whether the application is in view, and whether a screen's page is in front.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/core/theme/page_stack.h"
#include "app/features/common/in_view.h"
#include "base/manual_clock.h"

namespace mirelvoss {
namespace {

using enum AppLifecycle;

TEST(AppInView, TheRuleForEveryInput) {
  struct Case {
    std::optional<AppLifecycle> state;
    bool pip;
    std::optional<bool> visible;
    bool inView;
  };
  const Case cases[] = {
      // No visibility source: only the lifecycle counts; unknown counts as in view.
      {std::nullopt, false, std::nullopt, true},
      {resumed, false, std::nullopt, true},
      {inactive, false, std::nullopt, true},
      {hidden, false, std::nullopt, false},
      {paused, false, std::nullopt, false},
      {detached, false, std::nullopt, false},
      // A known visibility: visible and not away. An unfocused visible window is in view.
      {resumed, false, true, true},
      {inactive, false, true, true},
      {std::nullopt, false, true, true},
      {resumed, false, false, false},
      {hidden, false, true, false},
      {paused, false, true, false},
      // Picture-in-picture always wins.
      {resumed, true, true, false},
      {std::nullopt, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appInView(c.state, c.pip, c.visible), c.inView)
        << (c.state ? int(*c.state) : -1) << " pip " << c.pip << " visible "
        << (c.visible ? int(*c.visible) : -1);
  }
}

TEST(AppInView, FollowsTheWindowAndTheLifecycle) {
  ProviderContainer container;
  BoolNotifier hostVisibility(false);  // the host has not answered yet
  BoolNotifier* visibility = &hostVisibility;
  auto lifecycle = std::make_shared<LifecycleNotifier>(resumed);
  container.overrideWithValue(windowVisibilityProvider, visibility);
  container.overrideWithValue(appLifecycleProvider, lifecycle);
  std::vector<bool> seen;
  Subscription keep = container.listen(
      appInViewProvider.select([](const std::shared_ptr<AppInView>& v) { return v->value(); }),
      [&](bool next) { seen.push_back(next); });

  EXPECT_FALSE(container.read(appInViewProvider)->value());
  visibility->set(true);
  lifecycle->set(inactive);  // lost focus, still in view
  visibility->set(false);    // hidden to the tray while the lifecycle stays
  lifecycle->set(resumed);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(AppInView, WithoutAHostWindowOnlyTheLifecycleCounts) {
  ProviderContainer container;
  auto lifecycle = std::make_shared<LifecycleNotifier>(std::nullopt);
  container.overrideWithValue(windowVisibilityProvider, nullptr);
  container.overrideWithValue(appLifecycleProvider, lifecycle);
  auto inView = container.read(appInViewProvider);
  EXPECT_TRUE(inView->value());
  lifecycle->set(hidden);
  EXPECT_FALSE(inView->value());
}

// The root stack holds the signed-in shell; its InFront holds the chats stack, whose pages
// are the chat and, later, its profile.
class InFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.resize(1280, 720);
    auto* shellPage = new QWidget;
    chats = new PageStack(nullptr, clock);
    mark = new InFront(chats, shellPage);
    root.push(shellPage);
    chats->push(new QLabel("home"));
    chats->push(chat);
    InFront::follow(chatText, [this](bool inFront) { told.push_back(inFront); });
  }

  ManualClock clock;
  PageStack root{nullptr, clock};
  PageStack* chats = nullptr;
  InFront* mark = nullptr;
  QWidget* chat = new QWidget;
  QLabel* chatText = new QLabel("chat", chat);
  std::vector<bool> told;
};

TEST_F(InFrontTest, AProfileOverTheChatTakesItOutOfFront) {
  EXPECT_TRUE(InFront::of(chatText));
  chats->push(new QLabel("profile"));
  EXPECT_FALSE(InFront::of(chatText));
  chats->pop();
  EXPECT_TRUE(InFront::of(chatText));
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(InFrontTest, TheCallPageOverTheShellReachesTheChatThroughTheMark) {
  root.push(new QLabel("call"), {.fullscreenDialog = true});
  EXPECT_FALSE(mark->flag());
  EXPECT_FALSE(InFront::of(chatText));
  root.pop();
  EXPECT_TRUE(InFront::of(chatText));
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST(InFront, OutsideAnyPageIsInFront) {
  QWidget lone;
  auto* inside = new QWidget(&lone);
  EXPECT_TRUE(InFront::of(inside));
}

}  // namespace
}  // namespace mirelvoss
