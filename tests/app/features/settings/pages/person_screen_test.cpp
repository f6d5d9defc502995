// The other person's page of a chat against the local service: what it shows, and its mute,
// block and report actions with what follows them.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/features/settings/settings_kit.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/local_service.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Opens ben's page from a chat in the full app and drives it as ana would, by clicking widgets
// found by object name. Each action goes to the local service, and the test waits until the page
// itself shows the result before it reads the toast and the row titles. SetUp leaves a test on a
// loaded page, so the test bodies can read widgets at once. The block state is reached by two
// ways, the page's own row and the report sheet, and both are checked by the same note on the
// page.
const QLocale kEnPerson("en");

class PersonPage : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    service_.addAccount(test::kAna, "ana");
    ben_ = service_.addAccount(test::kBen, "ben", "de");
    chat_ = QString::fromStdString(service_.openChat(test::kAna, test::kBen));
    ASSERT_TRUE(app_.start());
    app_.router().go(AppRoutes::chatProfile(chat_));
    ASSERT_TRUE(test::waitForLocation(app_.router(), AppRoutes::chatProfile(chat_)));
    // Reaching the location is not enough, as the page's content may come later. The name label is
    // taken as the sign that the person has been loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("person-name") != nullptr; }));
  }
  QWidget* find(const char* name) { return test::shown(&app_.root(), name); }
  QString text(const char* name) {
    if (auto* label = qobject_cast<QLabel*>(find(name))) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(find(name))) return button->text();
    return QStringLiteral("<none>");
  }
  // Takes the first label found under the row as its title, so a row must keep its title ahead of
  // its other labels.
  QString rowTitle(const char* name) {
    QWidget* row = find(name);
    if (!row) return QStringLiteral("<none>");
    return row->findChildren<QLabel*>().value(0)->text();
  }
  // The widget must be on screen and be a button, so wait for anything that opens late, such as a
  // question or a sheet, before tapping it.
  void tap(const char* name) { qobject_cast<QAbstractButton*>(find(name))->click(); }

  test::LocalService service_;
  test::ChatApp app_{service_, test::kAna};
  std::string ben_;
  QString chat_;
};

TEST_F(PersonPage, ShowsThePersonTheirLanguageAndNoBlockedNote) {
  EXPECT_EQ(text("person-name"), "ben");
  // Only the start is compared, which leaves room for more text after the handle. The expected
  // handle goes through ltrIsolate too, so that its direction marks match those on the page.
  EXPECT_TRUE(text("person-who").startsWith(ltrIsolate(u"@ben")))
      << text("person-who").toStdString();
  EXPECT_EQ(find("person-blocked"), nullptr);
  EXPECT_EQ(text("profile-mute"), t(kEnPerson, "chatMenu.mute"));
  ASSERT_NE(find("profile-language"), nullptr);
  EXPECT_EQ(rowTitle("profile-block"), t(kEnPerson, "profile.block", {{"name", "ben"}}));
}

TEST_F(PersonPage, MutingIsSentTheToastShownAndTheButtonFollowsTheProfile) {
  tap("profile-mute");
  // The button's text is the sign that the change has reached the page, so the toast is read only
  // after it. The second tap acts on the muted state and has to bring back the first text.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return text("profile-mute") == t(kEnPerson, "profile.muted"); }));
  EXPECT_EQ(app_.toast(), t(kEnPerson, "toast.muted"));
  tap("profile-mute");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return text("profile-mute") == t(kEnPerson, "chatMenu.mute"); }));
  EXPECT_EQ(app_.toast(), t(kEnPerson, "toast.unmuted"));
}

TEST_F(PersonPage, BlockingAsksFirstThenThePageShowsTheBlockAndUnblocksWithoutAsking) {
  tap("profile-block");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("ask-ok") != nullptr; }));
  tap("ask-ok");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("person-blocked") != nullptr; }));
  EXPECT_EQ(app_.toast(), t(kEnPerson, "toast.blocked"));
  EXPECT_EQ(rowTitle("profile-block"), t(kEnPerson, "chatMenu.unblock"));
  // No question is answered this time. If unblocking asked first, the note would stay and this
  // wait would run out.
  tap("profile-block");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("person-blocked") == nullptr; }));
  EXPECT_EQ(app_.toast(), t(kEnPerson, "toast.unblocked"));
}

TEST_F(PersonPage, AReportThatAlsoBlocksShowsTheBlockOnThePage) {
  tap("profile-report");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("report-sheet") != nullptr; }));
  // A reason is picked before the sheet is sent, and the block box is ticked by a click, so it has
  // to start unticked for the report to block as well.
  qobject_cast<QRadioButton*>(find("report-reason-spam"))->click();
  qobject_cast<QCheckBox*>(find("report-block"))->click();
  tap("report-submit");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("person-blocked") != nullptr; }));
  // The sheet must be gone by the time the note appears, or the lookup after the next tap could
  // find the old sheet instead of a new one.
  EXPECT_EQ(find("report-sheet"), nullptr);
  EXPECT_EQ(app_.toast(), t(kEnPerson, "report.sent"));
  // The sheet for a person blocked already offers no block.
  tap("profile-report");
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("report-sheet") != nullptr; }));
  EXPECT_EQ(find("report-block"), nullptr);
}

}  // namespace
}  // namespace mirelvoss
