/*
 * Exercises the widgets that settings pages are built from on their own, without the application
 * around them. Each test builds a widget directly, clicks it or lays it out, and then reads back
 * geometry, child widgets found by object name, or what a callback recorded. Only the page test
 * needs a router, because its back button acts on the location.
 */
#include "app/features/settings/settings_kit.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include "app/core/i18n/t.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// With "/page" as the first location nothing lies beneath it, so back goes to "/home". When it was
// pushed over "/other", back uncovers "/other" again.
TEST(GroupedPage, BackLeavesToWhereThePageCameFromOrHome) {
  setAppTexts(Texts::load());
  struct Case {
    const char* name;
    const char* start;
    const char* pushed;  // laid over start, or null
    const char* after;
  };
  const Case cases[] = {
      {"opened directly", "/page", nullptr, "/home"},
      {"opened from another page", "/other", "/page", "/other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = [](const RouteState&) { return new QWidget; };
    GroupedPage* page = nullptr;
    Router::Options options;
    options.initialLocation = c.start;
    options.routes = {Route::page("/home", plain), Route::page("/other", plain),
                      Route::page("/page", [&page](const RouteState&) {
                        // The router builds the page, so the test catches the pointer here. It
                        // stays null if the route was never built, which the assertion before the
                        // click checks.
                        page = new GroupedPage("Title", {new Waiting}, "kit");
                        return page;
                      })};
    Router router(std::move(options));
    std::unique_ptr<QWidget> pages(router.widget());
    if (c.pushed) router.push(c.pushed);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "kit");
    QTest::mouseClick(page->findChild<QAbstractButton*>("page-back"), Qt::LeftButton);
    EXPECT_EQ(router.location().path(), c.after);
  }
}

// Dividers stand between rows, so there is one fewer than there are rows: none for 1 row, 2 for 3
// rows.
TEST(Group, DividesNeighboursOnly) {
  for (int rows : {1, 3}) {
    QList<QWidget*> children;
    for (int i = 0; i < rows; ++i) children << new GroupRow({.title = "Row"});
    Group group(children, "Header", "Note");
    EXPECT_EQ(group.findChildren<QWidget*>("group-divider").size(), rows - 1) << rows;
    EXPECT_EQ(group.findChild<QLabel*>("group-header")->text(), "Header");
    EXPECT_EQ(group.findChild<QLabel*>("group-note")->text(), "Note");
  }
}

TEST(GroupRow, OnlyARowWithAnActionReactsToATap) {
  int taps = 0;
  GroupRow inert({.title = "Inert", .chevron = true});
  GroupRow live({.title = "Live", .onTap = [&taps] { ++taps; }, .chevron = true});
  for (GroupRow* row : {&inert, &live}) {
    row->resize(300, 48);
    row->show();
  }
  // The spy has to be connected before the click. It shows that the inert row does not even emit
  // clicked, although it has a chevron like the live one.
  QSignalSpy inertClicks(&inert, &QAbstractButton::clicked);
  QTest::mouseClick(&inert, Qt::LeftButton);
  QTest::mouseClick(&live, Qt::LeftButton);
  EXPECT_EQ(inertClicks.size(), 0);
  EXPECT_EQ(taps, 1);
  EXPECT_GE(live.height(), 48);
}

TEST(GroupRow, RightToLeftPutsTheValueAtTheLeftAndKeepsAHandleLeftToRight) {
  QWidget host;
  host.setLayoutDirection(Qt::RightToLeft);
  auto* row = new GroupRow({.title = "اسم المستخدم",
                            .value = "@ana",
                            .valueDirection = Qt::LeftToRight,
                            .onTap = [] {},
                            .chevron = true},
                           &host);
  host.resize(400, 48);
  row->resize(400, 48);
  host.show();
  QApplication::processEvents();
  QLabel* value = row->valueLabel();
  EXPECT_FALSE(row->chevronPointsRight());
  EXPECT_EQ(value->layoutDirection(), Qt::LeftToRight);
  EXPECT_TRUE(value->alignment() & Qt::AlignLeft);
  EXPECT_LT(value->geometry().center().x(), row->width() / 2);
  QWidget* chevron = row->findChild<QWidget*>("row-chevron");
  // Mirrored, the row ends at the left: the chevron comes first from that edge, then the value,
  // whose centre must lie below 200 of the 400 pixels.
  EXPECT_LT(chevron->geometry().right(), value->geometry().left());
}

TEST(GroupSwitch, TurnsToTheOppositeOfItsValueAndCannotTurnWithoutAnAction) {
  std::vector<bool> asked;
  GroupSwitch live("Seen", true, [&asked](bool v) { asked.push_back(v); });
  GroupSwitch fixed("Online", false);
  for (GroupSwitch* row : {&live, &fixed}) {
    row->resize(300, 48);
    row->show();
  }
  QTest::mouseClick(&live, Qt::LeftButton, {}, QPoint(20, 24));
  QTest::mouseClick(live.toggle(), Qt::LeftButton);
  // The row and its toggle both ask for the opposite of true. The second request is false again
  // because the first did not change the value.
  EXPECT_EQ(asked, (std::vector<bool>{false, false}));
  EXPECT_TRUE(live.value()) << "the value shown is the owner's to change";
  EXPECT_FALSE(fixed.isEnabled());
  EXPECT_FALSE(fixed.toggle()->isEnabled());
}

}  // namespace
}  // namespace mirelvoss
