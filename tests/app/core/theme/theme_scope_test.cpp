// How widgets find their theme and follow it when it changes or when they move.
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/appearance.h"
#include "app/core/theme/theme_scope.h"

namespace mirelvoss {
namespace {

AppTheme themeOfKind(ScreenTheme kind) {
  return AppTheme::of(defaultAppearance(), u"en", kind);
}

TEST(ThemeScope, NearestThemeHoldsAndFallbackOutside) {
  QWidget root;
  auto* inner = new QWidget(&root);
  auto* leaf = new QLabel(inner);
  EXPECT_EQ(findTheme(leaf), nullptr);
  EXPECT_EQ(lookOf(leaf), fallbackTheme().look);

  applyTheme(&root, themeOfKind(ScreenTheme::rest));
  applyTheme(inner, themeOfKind(ScreenTheme::night));
  EXPECT_EQ(lookOf(&root).surface, Surface::paper);
  EXPECT_EQ(lookOf(leaf).surface, Surface::night);
  // Plain widgets take the colours through the palette.
  EXPECT_EQ(leaf->palette().color(QPalette::WindowText), coloursOf(Surface::night).ink);
  EXPECT_EQ(surfaceUnder(&root, QPoint(1, 1)), Surface::night);
  // Only a screen with a theme of its own counts, not the area's own.
  inner->move(10, 10);
  EXPECT_EQ(surfaceUnder(&root, QPoint(1, 1)), std::nullopt);
  auto* plain = new QWidget(&root);
  plain->setGeometry(0, 0, 5, 5);
  EXPECT_EQ(surfaceUnder(&root, QPoint(1, 1)), std::nullopt);
}

TEST(ThemeScope, FollowersHearChangesAndMoves) {
  QWidget paperRoot;
  QWidget nightRoot;
  applyTheme(&paperRoot, themeOfKind(ScreenTheme::rest));
  applyTheme(&nightRoot, themeOfKind(ScreenTheme::night));

  auto* holder = new QWidget(&paperRoot);
  auto* leaf = new QWidget(holder);
  std::vector<Surface> seen;
  followLook(leaf, [&](const AppTheme& theme) { seen.push_back(theme.look.surface); });
  EXPECT_EQ(seen, std::vector<Surface>{Surface::paper});

  // A new theme on an ancestor reaches it at once.
  Appearance night = defaultAppearance();
  night.theme.value = "night";
  applyTheme(&paperRoot, AppTheme::of(night, u"en"));
  EXPECT_EQ(seen.back(), Surface::night);

  // Moving the holder (not the leaf itself) under another theme reaches it too.
  applyTheme(&paperRoot, themeOfKind(ScreenTheme::rest));
  const std::size_t before = seen.size();
  holder->setParent(&nightRoot);
  EXPECT_EQ(seen.back(), Surface::night);
  EXPECT_GT(seen.size(), before);

  // Events that change nothing call nothing.
  const std::size_t settled = seen.size();
  holder->show();
  leaf->update();
  EXPECT_EQ(seen.size(), settled);
}

}  // namespace
}  // namespace mirelvoss
