/*
 * Drives a Router through go, push, pop, refresh and rebuild, and checks the location it reports,
 * the pages on screen and the calls its navigators make on their page hosts. The routers are built
 * from the fixture's options(), whose hosts and callbacks write into the fixture's lists, so a
 * router must not outlive its fixture. Pages are built once router.widget() is first asked for,
 * which is why most tests ask for it before they navigate and look at host calls. The location
 * tests need no router.
 */
#include "base/router/router.h"

#include <utility>

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// ---- locations ----

TEST(Location, ParsesPathSegmentsAndQuery) {
  // The path is split before it is decoded, so %2F does not divide a segment: a%2Fb stays as it is
  // in path() and becomes the one segment "a/b". The trailing slash and the fragment are dropped.
  const Location l = Location::parse(u"/home/chat/a%2Fb/?lock=c%20d+e&x&lock=2#frag");
  EXPECT_EQ(l.path(), "/home/chat/a%2Fb");
  EXPECT_EQ(l.segments(), (QStringList{"home", "chat", "a/b"}));
  // Of a repeated key the first value wins, and + reads as a space just as %20 does.
  EXPECT_EQ(l.query(u"lock"), "c d e");
  // A key without = is present with an empty value, while an absent key gives nullopt; callers can
  // tell the two apart.
  EXPECT_EQ(l.query(u"x"), "");
  EXPECT_EQ(l.query(u"y"), std::nullopt);
  // The query is kept as it was written, repeated key included, rather than rebuilt from decoded
  // values.
  EXPECT_EQ(l.toString(), "/home/chat/a%2Fb?lock=c%20d+e&x&lock=2");
  EXPECT_EQ(Location::parse(u"home//settings").path(), "/home/settings");
  EXPECT_EQ(Location::parse(u"").path(), "/");
}

// The two encodings differ in how they write a space: %20 in a path, + in a query. A real plus
// therefore has to become %2B, or it would come back from a query as a space.
TEST(Location, EncodesComponents) {
  const struct {
    QString text;
    QString path;
    QString query;
  } cases[] = {
      {"abc-_.!~*'()", "abc-_.!~*'()", "abc-_.!~*'()"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"a b+c", "a%20b%2Bc", "a+b%2Bc"},
      {"?&#%", "%3F%26%23%25", "%3F%26%23%25"},
      {u"ç"_qs, "%C3%A7", "%C3%A7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodePathComponent(c.text), c.path) << c.text.toStdString();
    EXPECT_EQ(encodeQueryComponent(c.text), c.query) << c.text.toStdString();
    // Path text is decoded directly; query text makes the round trip through parse(), where +
    // means a space.
    EXPECT_EQ(decodeComponent(c.path), c.text);
    EXPECT_EQ(Location::parse(QString("/x?q=") + c.query).query(u"q"), c.text);
  }
}

// ---- the router ----

// Records what the navigators ask of their hosts, and shows the top page like the default.
struct HostLog {
  // One entry for each host call, in call order. Every host of a fixture writes here, so an entry
  // does not tell which navigator made the call.
  QStringList calls;
};

// Logs each call and then forwards it to the default host, so the page's name is read before the
// inner host does anything with the page, and the widgets still behave as usual.
class LoggingHost : public PageHost {
 public:
  explicit LoggingHost(HostLog* log) : log_(log), inner_(makeTopPageHost()) {}
  QWidget* widget() override { return inner_->widget(); }
  void push(QWidget* page, bool dialog, bool animated) override {
    // Flags are added only when set, so a plain push reads "push signin" and a dialog that slides
    // in reads "push callc1 dialog animated".
    log_->calls << QStringLiteral("push %1%2%3")
                       .arg(page->objectName(), dialog ? " dialog" : "",
                            animated ? " animated" : "");
    inner_->push(page, dialog, animated);
  }
  void pop() override {
    log_->calls << "pop";
    inner_->pop();
  }
  void remove(QWidget* page) override {
    log_->calls << "remove " + page->objectName();
    inner_->remove(page);
  }

 private:
  // Not owned: points at the fixture's log, which has to outlive every host.
  HostLog* log_;
  std::unique_ptr<PageHost> inner_;
};

// The object name is what the host log, shown() and findChild() go by; the label text merely
// repeats it. The widget is returned without a parent.
QWidget* named(const QString& name) {
  auto* page = new QLabel(name);
  page->setObjectName(name);
  return page;
}

// Appends the decoded path parameters to the name, so that the name shows what was matched:
// /home/chat/x gives "chat:x". A nested route gets its parent's parameters too, hence "profile:x".
Route::Build page(const QString& name) {
  return [name](const RouteState& state) {
    QString text = name;
    for (auto it = state.pathParameters.cbegin(); it != state.pathParameters.cend(); ++it) {
      text += ':' + it.value();
    }
    return named(text);
  };
}

// A shell page: a frame named "shell" with its navigator inside.
QWidget* frame(QWidget* navigator, const QString& name = "shell") {
  auto* shell = named(name);
  auto* layout = new QVBoxLayout(shell);
  // Adding the navigator to the layout makes it a descendant of the shell, which is how shown()
  // finds the next level with findChild().
  layout->addWidget(navigator);
  return shell;
}

class RouterTest : public ::testing::Test {
 protected:
  // Returns fresh options at each call, so a test can add or replace routes before it moves them
  // into a router.
  Router::Options options(Router::Redirect redirect = {}) {
    Router::Options o;
    o.initialLocation = "/start";
    o.redirect = std::move(redirect);
    // Called for each navigator that needs a host, so every level gets a host of its own, all with
    // the same log.
    o.pageHost = [this] { return std::make_unique<LoggingHost>(&hosts_); };
    o.log = [this](const QString& text) { logged_ << text; };
    // /start has to stay first, because a test replaces routes[0]. /signin and /signin/code are
    // siblings, so the code page has nothing beneath it after a go(), whereas the routes under
    // /home nest and stack their pages inside the shell. The final true makes /call a dialog.
    o.routes = {
        Route::page("/start", page("start")),
        Route::page("/signin", page("signin")),
        Route::page("/signin/code", page("code")),
        Route::shell(
            [](const RouteState&, QWidget* navigator) { return frame(navigator); },
            {Route::page(
                "/home", page("home"),
                {Route::page("chat/:id", page("chat"), {Route::page("profile", page("profile"))}),
                 Route::page("find", page("find"))})},
            [this](QWidget*, const RouteState& state) { updates_ << state.location.toString(); }),
        Route::page(
            "/call", [](const RouteState& s) { return named("call" + s.extra.toString()); }, {},
            true),
    };
    return o;
  }

  // The pages on screen, outermost first: the current page of each level.
  QStringList shown(Router& router) {
    QStringList names;
    for (QWidget* w = router.widget(); w;) {
      auto* navigator = qobject_cast<Navigator*>(w);
      QWidget* top = nullptr;
      if (navigator) {
        auto* host = navigator->host().widget();
        for (QWidget* child : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
          // There is no break on purpose: Qt keeps child widgets in stacking order, so the last
          // visible one is on top. isVisibleTo() works even though no window is ever shown.
          if (child->isVisibleTo(host)) top = child;
        }
      }
      if (!top) break;
      names << top->objectName();
      // Null for a page without a navigator, which ends the loop.
      w = top->findChild<Navigator*>();
    }
    return names;
  }

  HostLog hosts_;
  QStringList logged_;
  // Locations passed to the shell's update callback, in order.
  QStringList updates_;
};

TEST_F(RouterTest, MatchesNestedRoutesAndShellsWithDecodedParameters) {
  Router router(options());
  EXPECT_EQ(router.location().path(), "/start");
  router.go("/home/chat/a%2Fb/profile");
  EXPECT_EQ(shown(router), (QStringList{"shell", "profile:a/b"}));
  // findChild() looks at descendants only, so this skips the router's own navigator and gives the
  // one inside the shell.
  auto* navigator = router.widget()->findChild<Navigator*>()->host().widget();
  // The chat's level lies under its profile, and the home page under the chat.
  QStringList stacked;
  for (QWidget* child : navigator->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    stacked << child->objectName();
  }
  EXPECT_EQ(stacked, (QStringList{"home", "chat:a/b", "profile:a/b"}));
  // A longer path that no route continues, and a path no route has, are not shown.
  router.go("/signin/code/more");
  router.go("/nowhere");
  // A location without a page leaves the current one in place and adds one line to the log.
  EXPECT_EQ(router.location().path(), "/home/chat/a%2Fb/profile");
  EXPECT_EQ(logged_, (QStringList{"no page for /signin/code/more", "no page for /nowhere"}));
  // Of two routes that could both start a path, the one that matches it all is taken.
  router.go("/signin/code");
  EXPECT_EQ(shown(router), (QStringList{"code"}));
}

TEST_F(RouterTest, PagesThatStayKeepTheirWidgetsAndOnlyTheTopMoves) {
  Router router(options());
  router.widget();
  // The shell is built for this location, so its update callback is not called yet; updates_
  // begins with the next go().
  router.go("/home");
  // A QPointer turns null once the widget is deleted, which the end of the test relies on. The
  // plain pointer to the home page is only compared.
  QPointer<QWidget> shell = router.widget()->findChild<QWidget*>("shell");
  QWidget* home = router.widget()->findChild<QWidget*>("home");
  hosts_.calls.clear();

  router.go("/home/chat/x");
  EXPECT_EQ(hosts_.calls, QStringList{"push chat:x animated"});
  router.go("/home/chat/y");
  // mid(1) skips the entry of the previous go(). Both chats come from one route, but the id
  // differs, so the page is replaced instead of kept.
  EXPECT_EQ(hosts_.calls.mid(1), (QStringList{"remove chat:x", "push chat:y animated"}));
  EXPECT_EQ(router.widget()->findChild<QWidget*>("shell"), shell);
  EXPECT_EQ(router.widget()->findChild<QWidget*>("home"), home);
  // The shell hears of every location it stays for.
  EXPECT_EQ(updates_, (QStringList{"/home/chat/x", "/home/chat/y"}));

  // Back: the chat slides out over the home page.
  hosts_.calls.clear();
  ASSERT_TRUE(router.canPop());
  router.pop();
  EXPECT_EQ(router.location().path(), "/home");
  EXPECT_EQ(hosts_.calls, QStringList{"pop"});
  EXPECT_FALSE(router.canPop());

  // Replacing everything shows the new pages at once.
  hosts_.calls.clear();
  router.go("/signin");
  // Removing the shell takes the pages inside it along, so they get no entries of their own. With
  // nothing in common between old and new, the push is not animated.
  EXPECT_EQ(hosts_.calls, (QStringList{"remove shell", "push signin"}));
  // The old pages are deleted only when events are processed, so the check has to wait for that.
  test::flushEvents();
  EXPECT_TRUE(shell.isNull()) << "a page that left is deleted";
}

TEST_F(RouterTest, PushLaysPagesOverTheCurrentOnesAndBackReturns) {
  Router router(options());
  router.widget();
  router.go("/signin");
  router.push("/signin/code");
  EXPECT_EQ(shown(router), QStringList{"code"});
  EXPECT_EQ(router.location().path(), "/signin/code");
  router.pop();
  EXPECT_EQ(shown(router), QStringList{"signin"});
  EXPECT_FALSE(router.canPop());

  // A full-screen dialog pushed over the signed-in shell, with its extra value.
  router.go("/home/chat/x");
  hosts_.calls.clear();
  router.push("/call", QString("c1"));
  // The call page goes over the whole shell, in the outer navigator. The shell's inner pages are
  // untouched, which is why the pop brings back "chat:x" with no new push.
  EXPECT_EQ(hosts_.calls, QStringList{"push callc1 dialog animated"});
  EXPECT_EQ(shown(router), QStringList{"callc1"});
  router.pop();
  EXPECT_EQ(shown(router), (QStringList{"shell", "chat:x"}));
  EXPECT_EQ(router.location().path(), "/home/chat/x");

  // A pushed location within the shell adds only its own page there.
  hosts_.calls.clear();
  router.push("/home/chat/x/profile");
  // Shell, home and chat are shared with the location beneath, so profile is the only page pushed.
  EXPECT_EQ(hosts_.calls, QStringList{"push profile:x animated"});
  // The same location pushed again is one more page.
  router.push("/home/chat/x/profile");
  EXPECT_EQ(hosts_.calls.size(), 2);
  router.pop();
  router.pop();
  EXPECT_EQ(router.location().path(), "/home/chat/x");
}

// A page that holds pops while it has something open: closing it is what back does then.
class HoldingPage : public QLabel, public PopHold {
 public:
  HoldingPage() : QLabel("held") { setObjectName("held"); }
  // Returns the old value of open and clears it: the first call gives true and holds the pop, the
  // next gives false and lets it through.
  bool holdPop() override {
    ++asked;
    return std::exchange(open, false);
  }
  bool open = true;
  // Counts the calls, which shows that the router does not ask a page lying under another.
  int asked = 0;
};

TEST_F(RouterTest, APageOnTopMayHoldAPopWhoeverAsks) {
  Router::Options o = options();
  // Set by the route's builder when the page is made, so it is null until the router goes to
  // /inbox/held. It is declared before the router because the builder holds a reference to it.
  HoldingPage* held = nullptr;
  o.routes.push_back(Route::shell([](const RouteState&, QWidget* navigator) { return frame(navigator); },
                                  {Route::page("/inbox", page("inbox"),
                                               {Route::page("held", [&held](const RouteState&) {
                                                  return held = new HoldingPage;
                                                })})}));
  Router router(std::move(o));
  router.widget();
  router.go("/inbox/held");
  ASSERT_NE(held, nullptr);
  router.pop();
  EXPECT_EQ(router.location().path(), "/inbox/held");
  EXPECT_EQ(held->asked, 1);
  EXPECT_FALSE(held->open);

  // A page over it is not held by it.
  router.push("/signin");
  router.pop();
  EXPECT_EQ(router.location().path(), "/inbox/held");
  EXPECT_EQ(held->asked, 1);

  // By now open is false, so the page lets go. The pointer is not used after this pop, since the
  // page has left.
  router.pop();
  EXPECT_EQ(router.location().path(), "/inbox");
}

TEST_F(RouterTest, APushedLocationAnswersWhoeverAwaitsIt) {
  Router router(options());
  router.widget();
  router.go("/home/chat/x");

  // Back with a result, back without one.
  SharedFuture<QVariant> answered = router.pushForResult("/call", QString("a"));
  EXPECT_EQ(shown(router), QStringList{"calla"});
  router.pop(QString("sent"));
  EXPECT_EQ(test::await(answered), QVariant(QString("sent")));
  EXPECT_EQ(router.location().path(), "/home/chat/x");
  SharedFuture<QVariant> backed = router.pushForResult("/call");
  router.pop();
  // A pop without a result still answers, with an invalid QVariant.
  EXPECT_FALSE(test::await(backed).isValid());

  // Only the top location's awaiter hears of a pop; a later go() ends the one beneath.
  SharedFuture<QVariant> beneath = router.pushForResult("/call", QString("b"));
  SharedFuture<QVariant> top = router.pushForResult("/call", QString("c"));
  router.pop(1);
  EXPECT_EQ(test::await(top), QVariant(1));
  // Gives a wrongly sent answer time to arrive before the future beneath is checked.
  test::flushEvents();
  EXPECT_FALSE(beneath.isFinished());
  router.go("/signin");
  EXPECT_FALSE(test::await(beneath).isValid());

  // A location that is not shown, or shown in place of everything, answers at once.
  EXPECT_FALSE(test::await(router.pushForResult("/nowhere")).isValid());
  EXPECT_EQ(router.location().path(), "/signin");
  // Declared outside the block so that the future lives longer than the router that has to answer
  // it.
  SharedFuture<QVariant> outlived;
  {
    Router other(options());
    other.widget();
    outlived = other.pushForResult("/signin");
  }
  EXPECT_FALSE(test::await(outlived).isValid()) << "the router's end answers too";
}

TEST_F(RouterTest, ARedirectedPushAnswersAtOnce) {
  Router router(options([](const Location& l) -> std::optional<QString> {
    if (l.path() == "/call") return QStringLiteral("/signin");
    return std::nullopt;
  }));
  router.widget();
  router.go("/start");
  SharedFuture<QVariant> sent = router.pushForResult("/call", QString("x"));
  EXPECT_EQ(router.location().path(), "/signin");
  EXPECT_FALSE(test::await(sent).isValid());
  // The redirected push took the place of the history, so /start is no longer beneath to go back
  // to.
  EXPECT_FALSE(router.canPop());
}

TEST_F(RouterTest, QueryAndExtraTellTheLastPageApart) {
  Router router(options());
  router.widget();
  router.go("/call", QString("a"));
  QWidget* first = router.widget()->findChild<QWidget*>("calla");
  router.go("/call", QString("a"));
  // Same location and an equal extra value keep the widget; a different extra value or query
  // builds the page anew.
  EXPECT_EQ(router.widget()->findChild<QWidget*>("calla"), first);
  router.go("/call", QString("b"));
  EXPECT_NE(router.widget()->findChild<QWidget*>("callb"), nullptr);
  hosts_.calls.clear();
  router.go("/call?lock=1");
  router.go("/call?lock=2");
  // Counting pushes alone leaves out the entries for the pages being replaced.
  EXPECT_EQ(hosts_.calls.filter("push").size(), 2);
}

TEST_F(RouterTest, RedirectRunsOnEveryNavigationAndOnRefresh) {
  bool signedIn = false;
  QStringList asked;
  // Asked again about its own answer until it returns nullopt: /home/chat/x?q=1 gives /signin, and
  // /signin is then accepted. Changing signedIn moves nothing until the next navigation or
  // refresh().
  Router router(options([&](const Location& l) -> std::optional<QString> {
    asked << l.toString();
    if (!signedIn && l.path().startsWith("/home")) return "/signin";
    if (signedIn && l.path().startsWith("/signin")) return "/home";
    return std::nullopt;
  }));
  router.widget();
  // The initial location is put to the redirect once; asking for the widget does not repeat it.
  EXPECT_EQ(asked, QStringList{"/start"});

  router.go("/home/chat/x?q=1", QString("extra"));
  EXPECT_EQ(router.location().path(), "/signin");
  EXPECT_EQ(asked.mid(1), (QStringList{"/home/chat/x?q=1", "/signin"}));

  // A redirected push replaces the history.
  router.push("/home/find");
  EXPECT_FALSE(router.canPop());

  // Refresh: nothing moves while the redirect says stay; it follows once it says go.
  router.refresh();
  EXPECT_EQ(router.location().path(), "/signin");
  signedIn = true;
  router.refresh();
  EXPECT_EQ(router.location().path(), "/home");
  EXPECT_EQ(shown(router), (QStringList{"shell", "home"}));

  // Back is a navigation too.
  router.go("/home/chat/x");
  signedIn = false;
  router.pop();
  // The pop leads to /home, which the redirect now turns into /signin.
  EXPECT_EQ(router.location().path(), "/signin");
}

TEST_F(RouterTest, ARedirectLoopIsNotShown) {
  // The two paths point at each other, so no answer is ever final. The router has to give up, stay
  // at /start and log it once.
  Router router(options([](const Location& l) -> std::optional<QString> {
    if (l.path() == "/signin") return "/signin/code";
    if (l.path() == "/signin/code") return "/signin";
    return std::nullopt;
  }));
  router.go("/signin");
  EXPECT_EQ(router.location().path(), "/start");
  EXPECT_EQ(logged_.size(), 1);
  EXPECT_TRUE(logged_[0].startsWith("too many redirects")) << logged_[0].toStdString();
}

TEST_F(RouterTest, PagesFindTheirRouterAndNavigationDuringABuildIsShown) {
  Router::Options o = options();
  Router* self = nullptr;
  // A page that, while it is built, sends the router elsewhere.
  o.routes.push_back(Route::page("/bounce", [&self](const RouteState&) {
    // This inner go() runs while the outer one is still building its page, and the inner location
    // wins: the finished "bounce" page does not end up on screen.
    self->go("/signin");
    return named("bounce");
  }));
  Router router(std::move(o));
  // Must be set before /bounce is visited, as its builder uses the pointer.
  self = &router;
  router.widget();
  router.go("/home/find");
  QWidget* find = router.widget()->findChild<QWidget*>("find");
  EXPECT_EQ(Router::of(find), &router);
  EXPECT_EQ(Router::of(nullptr), nullptr);
  router.go("/bounce");
  EXPECT_EQ(router.location().path(), "/signin");
  EXPECT_EQ(shown(router), QStringList{"signin"});
}

TEST_F(RouterTest, RebuildMakesEveryPageAnew) {
  Router router(options());
  router.widget();
  router.go("/home/chat/x");
  // Turns null when the old page is deleted, which tells a new page from the old one although both
  // carry the same name.
  QPointer<QWidget> chat = router.widget()->findChild<QWidget*>("chat:x");
  router.rebuild();
  test::flushEvents();
  EXPECT_TRUE(chat.isNull());
  EXPECT_EQ(shown(router), (QStringList{"shell", "chat:x"}));
  EXPECT_EQ(router.location().path(), "/home/chat/x");
}

TEST_F(RouterTest, PagesAreBuiltWhenTheWidgetIsFirstAsked) {
  int built = 0;
  Router::Options o = options();
  // Replaces /start with a builder that counts: 0 after construction, 1 after widget() is first
  // asked for.
  o.routes[0] = Route::page("/start", [&built](const RouteState&) {
    ++built;
    return named("start");
  });
  Router router(std::move(o));
  EXPECT_EQ(built, 0);
  QWidget* widget = router.widget();
  EXPECT_EQ(built, 1);
  EXPECT_EQ(router.widget(), widget);
}

}  // namespace
}  // namespace mirelvoss
