/*
 * Starts the engine on shared libraries loaded by path and checks from the host's side what a
 * start leaves behind: the running flag, the page in the view and the error string. projectWith
 * prepares the start, run() calls the library's entry, and ask then questions the handler that the
 * fixture's entry has set. So ask needs a successful run of the fixture library first. Page
 * ownership and the plugin registrar are also tested alone, with no library involved.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPointer>
#include <QtTest/QTest>

#include <optional>

#include "engine/core/method_channel.h"

namespace mirelvoss::engine {
namespace {

Project projectWith(const char* library, std::vector<std::string> arguments = {}) {
  Project project;
  project.assetsPath = "/opt/mirelvoss/data/assets";
  project.entryArguments = std::move(arguments);
  project.applicationLibraryPath = library;
  return project;
}

// Makes an asynchronous call look synchronous: qWaitFor runs the event loop, for at most two
// seconds, until the lambda has filled the local reply. EXPECT is used because ASSERT does not
// compile in a function that returns a value.
Value ask(Engine& engine, const std::string& method, const Value& arguments = Value()) {
  std::optional<MethodReply> reply;
  MethodChannel(engine.messenger(), "fixture")
      .invokeMethod(method, arguments, [&](const MethodReply& r) { reply = r; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_TRUE(reply && reply->isSuccess()) << method;
  return reply ? reply->value() : Value();
}

class Speaker : public Plugin {};
class Listener : public Plugin {};

TEST(Engine, LoadsTheApplicationByPathAndStartsItInTheView) {
  Engine engine(projectWith(MIRELVOSS_APP_LIBRARY));
  ASSERT_NE(engine.view(), nullptr);
  EXPECT_EQ(engine.view()->page(), nullptr);

  ASSERT_TRUE(engine.run()) << engine.errorString().toStdString();
  EXPECT_TRUE(engine.isRunning());
  QWidget* root = engine.view()->page();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->objectName(), "mirelvoss-app");
  EXPECT_EQ(root->windowTitle(), "Mirelvoss");

  // The page fills the view.
  engine.view()->resize(640, 360);
  // Qt holds back a hidden widget's resize event until it is shown, so the geometry is compared
  // only after show() and a pass of the event loop.
  engine.view()->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(root->geometry(), engine.view()->rect());

  EXPECT_FALSE(engine.run());
  EXPECT_FALSE(engine.errorString().isEmpty());
}

TEST(Engine, GivesTheApplicationItsArgumentsAssetsPluginsAndMessenger) {
  Engine engine(projectWith(MIRELVOSS_FIXTURE_APP_LIBRARY, {"mirelvoss://invite/abc", "ü"}));
  ASSERT_TRUE(engine.plugins().add("speaker", std::make_shared<Speaker>()));
  ASSERT_TRUE(engine.run()) << engine.errorString().toStdString();

  EXPECT_EQ(ask(engine, "arguments"),
            Value(ValueList{Value("mirelvoss://invite/abc"), Value("ü")}));
  EXPECT_EQ(ask(engine, "assets"), Value("/opt/mirelvoss/data/assets"));
  EXPECT_EQ(ask(engine, "hasPlugin", Value("speaker")), Value(true));
  EXPECT_EQ(ask(engine, "hasPlugin", Value("listener")), Value(false));
}

// Both flags make the fixture leave before it sets a page: --refuse returns 7, where 0 means
// started, and --throw raises an exception that run() must turn into false and an error string.
TEST(Engine, RefusesWhatIsNoApplication) {
  struct Case {
    const char* name;
    const char* library;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"missing file", "/nowhere/libapp.so", {}},
      {"library without the entry", MIRELVOSS_NOT_AN_APP_LIBRARY, {}},
      {"entry that refuses", MIRELVOSS_FIXTURE_APP_LIBRARY, {"--refuse"}},
      {"entry that throws", MIRELVOSS_FIXTURE_APP_LIBRARY, {"--throw"}},
  };
  for (const Case& c : cases) {
    Engine engine(projectWith(c.library, c.arguments));
    EXPECT_FALSE(engine.run()) << c.name;
    EXPECT_FALSE(engine.isRunning()) << c.name;
    EXPECT_FALSE(engine.errorString().isEmpty()) << c.name;
    EXPECT_EQ(engine.view()->page(), nullptr) << c.name;
  }
}

TEST(EngineView, ANewPageReplacesAndDeletesTheOldOne) {
  EngineView view;
  QPointer<QWidget> first = new QLabel("first");
  view.setPage(first);
  EXPECT_EQ(first->parentWidget(), &view);
  auto* second = new QLabel("second");
  view.setPage(second);
  // Checked with no event processing in between, so the old page must be deleted inside setPage,
  // not by deleteLater.
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(view.page(), second);
}

TEST(Engine, TheHostsWindowMayOwnTheView) {
  auto* window = new QWidget;
  {
    Engine engine(projectWith(MIRELVOSS_APP_LIBRARY));
    // The view becomes the window's child and dies with it, before the engine does. The engine
    // must notice this, and its destructor then runs with the view already gone.
    engine.view()->setParent(window);
    delete window;
    EXPECT_EQ(engine.view(), nullptr);
    EXPECT_FALSE(engine.run());
  }
}

TEST(PluginRegistrar, PluginsAreFoundByNameAndType) {
  PluginRegistrar registrar;
  auto speaker = std::make_shared<Speaker>();
  EXPECT_TRUE(registrar.add("speaker", speaker));
  EXPECT_FALSE(registrar.add("speaker", std::make_shared<Speaker>()));
  EXPECT_FALSE(registrar.add("nothing", nullptr));

  EXPECT_EQ(registrar.find<Speaker>("speaker"), speaker);
  EXPECT_EQ(registrar.find("missing"), nullptr);
  EXPECT_EQ(registrar.find<Listener>("speaker"), nullptr);
}

}  // namespace
}  // namespace mirelvoss::engine
