// The blocked people page with its unblock buttons and its empty state, and the About page's
// rows, against the local service.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/local_service.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Runs the whole app, signed in as ana, against a service in the same fixture, and checks two
// settings pages through widgets looked up by object name. Blocks are set up by requests sent
// through the app's own Api before the page opens, so the page has them to read. Clicks then act
// on the real widgets, and the tests wait on the router's location, on rows coming or going, or on
// the toast text. Checks made straight after a click see the state before any answer is handled,
// and those after a wait see the settled state.
const QLocale kEn("en");
constexpr char kCleo[] = "cleo@example.test";

class BlockedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    service_.addAccount(test::kAna, "ana");
    ben_ = QString::fromStdString(service_.addAccount(test::kBen, "ben", "de"));
    cleo_ = QString::fromStdString(service_.addAccount(kCleo, "cleo", "fr"));
    service_.openChat(test::kAna, test::kBen);
    service_.openChat(test::kAna, kCleo);
    ASSERT_TRUE(app_.start());
  }
  // Waits for the answer before returning, so a page opened afterwards reads a list that already
  // holds the change. The account that blocks is the one the app is signed in as, and ana has a
  // chat with both people from SetUp.
  void block(const QString& id, bool blocked = true) {
    std::shared_ptr<Api> api = app_.container().read(apiProvider);
    test::await(api->send<Json>("POST", "/api/block",
                                Json{{"userId", id.toStdString()}, {"blocked", blocked}}, readAny));
  }
  void open() {
    app_.router().go("/home/settings/privacy/blocked");
    ASSERT_TRUE(test::waitForLocation(app_.router(), "/home/settings/privacy/blocked"));
  }
  QWidget* find(const QString& name) {
    return test::shown(&app_.root(), name.toLatin1().constData());
  }
  QAbstractButton* unblockOf(const QString& id) {
    return qobject_cast<QAbstractButton*>(find("unblock-" + id));
  }

  // The service is declared before the app because the app is built from it. Members are destroyed
  // in reverse order, so the app goes while its service still stands.
  test::LocalService service_;
  test::ChatApp app_{service_, test::kAna};
  QString ben_;
  QString cleo_;
};

TEST_F(BlockedPage, WithNobodyBlockedThePageShowsTheEmptyBlock) {
  open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("blocked-empty") != nullptr; }));
  EXPECT_EQ(test::shown<QLabel>(&app_.root(), "blocked-empty-title")->text(),
            t(kEn, "settings.blockedEmpty"));
}

TEST_F(BlockedPage, UnblockingDisablesOnlyThatButtonAndTheLastOneLeavesTheEmptyBlock) {
  block(ben_);
  block(cleo_);
  open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("blocked-" + ben_) && find("blocked-" + cleo_); }));
  unblockOf(ben_)->click();
  // The rows are built again at once (the old ones go at the next turn).
  const auto enabled = [&](const QString& id) {
    QList<bool> out;
    for (auto* b : app_.root().findChildren<QAbstractButton*>("unblock-" + id)) {
      out.append(b->isEnabled());
    }
    return out;
  };
  // No event loop has run since the click, so the answer cannot have been handled yet. One
  // disabled button among ben's is enough here, while none of cleo's may be disabled.
  EXPECT_TRUE(enabled(ben_).contains(false));
  EXPECT_FALSE(enabled(cleo_).contains(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("blocked-" + ben_) == nullptr; }));
  EXPECT_EQ(app_.toast(), t(kEn, "toast.unblocked"));
  // Waits instead of checking at once, as the rows may be in the middle of a rebuild when ben's
  // row goes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("blocked-" + cleo_) != nullptr; }));
  unblockOf(cleo_)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("blocked-empty") != nullptr; }));
  // The list read again agrees.
  test::flushEvents();
  EXPECT_EQ(find("blocked-" + cleo_), nullptr);
}

TEST_F(BlockedPage, AFailedUnblockKeepsThePersonAndEnablesTheButtonAgain) {
  block(ben_);
  open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("blocked-" + ben_) != nullptr; }));
  std::shared_ptr<Api> api = app_.container().read(apiProvider);
  // Sets up one failure: the next call to /api/block is answered with 500, and later ones pass. It
  // must come after block(ben_), which would otherwise use the failure up.
  test::await(api->send<Json>("POST", "/api/test/route",
                              Json{{"path", "/api/block"}, {"status", 500}, {"times", 1}},
                              readAny));
  unblockOf(ben_)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_.toast() == t(kEn, "error.generic"); }));
  test::flushEvents();
  // Looks the button up again, since the row may have been rebuilt and an earlier pointer would
  // then dangle.
  ASSERT_NE(unblockOf(ben_), nullptr);
  EXPECT_TRUE(unblockOf(ben_)->isEnabled());
}

TEST_F(BlockedPage, AboutListsTheDocumentsAndTheComplaintAndPushesThemOnTop) {
  app_.router().go("/home/settings/about");
  ASSERT_TRUE(test::waitForLocation(app_.router(), "/home/settings/about"));
  for (const char* slug :
       {"terms-of-use", "privacy-notice", "complaints-and-reporting", "ai-and-voice"}) {
    EXPECT_NE(find(QStringLiteral("about-doc-") + slug), nullptr) << slug;
  }
  EXPECT_EQ(test::shown<QLabel>(&app_.root(), "about-version")->text(),
            t(kEn, "native.about.version", {{"version", "0.1.1"}}));
  qobject_cast<QAbstractButton*>(find("about-doc-ai-and-voice"))->click();
  ASSERT_TRUE(test::waitForLocation(app_.router(), "/legal/ai-and-voice"));
  // Popping proves that the document was pushed: About comes back only if it was still beneath.
  // The complaint page is tested the same way.
  app_.router().pop();
  ASSERT_TRUE(test::waitForLocation(app_.router(), "/home/settings/about"));
  qobject_cast<QAbstractButton*>(find("about-complain"))->click();
  ASSERT_TRUE(test::waitForLocation(app_.router(), "/complaints"));
  app_.router().pop();
  EXPECT_TRUE(test::waitForLocation(app_.router(), "/home/settings/about"));
}

}  // namespace
}  // namespace mirelvoss
