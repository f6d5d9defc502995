// Surfaces per kind of screen and theme name, accent contrast, and the Look of an appearance.
#include <vector>

#include <gtest/gtest.h>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/look.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Takes the default appearance and changes only the two accent names, which need not be known
// ones.
Appearance withAccents(const char* accent, const char* appAccent) {
  Appearance a = defaultAppearance();
  a.accent.value = accent;
  a.appAccent.value = appAccent;
  return a;
}

// HexRgb leaves out the alpha, so a translucent colour compares equal to its opaque one; where
// alpha matters it is checked separately.
QString hex(const QColor& c) {
  return c.name(QColor::HexRgb).toUpper();
}

// In this table only "auto" follows the system setting, and a night screen is night under every
// theme.
TEST(ThemeFor, ChoosesTheSurfaceByScreenKindThemeAndSystem) {
  using enum ScreenTheme;
  // Both enums have a night, so the surfaces get short names of their own beside the screen kinds.
  constexpr Surface N = Surface::night, P = Surface::paper;
  struct Case {
    const char* theme;
    bool systemDark;
    Surface chat, rest, night;
  };
  // "sepia", "Night" and the empty name are unknown, as case counts, and give the same surfaces as
  // "mixed": chat at night, the rest on paper.
  const Case cases[] = {
      {"mixed", false, N, P, N}, {"mixed", true, N, P, N},  {"night", false, N, N, N},
      {"paper", true, P, P, N},  {"auto", true, N, N, N},   {"auto", false, P, P, N},
      {"sepia", false, N, P, N}, {"Night", false, N, P, N}, {"", true, N, P, N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + (c.systemDark ? " dark" : " light"));
    EXPECT_EQ(themeFor(chat, std::string(c.theme), c.systemDark), c.chat);
    EXPECT_EQ(themeFor(rest, std::string(c.theme), c.systemDark), c.rest);
    EXPECT_EQ(themeFor(night, std::string(c.theme), c.systemDark), c.night);
  }
}

TEST(Accents, TableOrderAndContrastTexts) {
  const char* expected[][3] = {
      {"rose", "#EC3F72", "#0B0A12"},  {"violet", "#7548D9", "#FFFFFF"},
      {"azure", "#0873DF", "#FFFFFF"}, {"cyan", "#08ABC0", "#0B0A12"},
      {"jade", "#0AA483", "#0B0A12"},  {"lime", "#93C91D", "#0B0A12"},
      {"sun", "#F7AF09", "#0B0A12"},   {"ember", "#FF7414", "#0B0A12"},
  };
  // Nine entries are "base", which has no colour of its own, and the eight above. That is why the
  // loop compares row i with entry i + 1.
  ASSERT_EQ(accents().size(), 9u);
  EXPECT_EQ(accents()[0].name, u"base");
  EXPECT_FALSE(accents()[0].colour);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(expected[i][0]);
    EXPECT_EQ(accents()[i + 1].name, QString::fromLatin1(expected[i][0]));
    const std::optional<QColor> colour = accentColour(std::string(expected[i][0]));
    ASSERT_TRUE(colour);
    EXPECT_EQ(hex(*colour), expected[i][1]);
    EXPECT_EQ(hex(accentText(*colour)), expected[i][2]);
  }
  EXPECT_FALSE(accentColour(std::string("base")));
  EXPECT_FALSE(accentColour(std::string("Rose")));
  EXPECT_FALSE(accentColour(std::string("")));
}

// Links in the app accent read on both surfaces: a light accent is darkened on paper, a dark
// one lightened at night, one that reads already stays as it is.
TEST(Accents, LinkColoursReadOnBothSurfaces) {
  // The default app accent is added by hand, because "base" carries no colour in the table and
  // would be left out.
  std::vector<QColor> colours{Look::of(defaultAppearance(), Surface::paper).appAccent};
  for (const Accent& accent : accents()) {
    if (accent.colour) colours.push_back(*accent.colour);
  }
  for (Surface surface : {Surface::paper, Surface::night}) {
    const QColor background = coloursOf(surface).background;
    for (const QColor& colour : colours) {
      SCOPED_TRACE(hex(colour).toStdString());
      const QColor link = legibleOn(colour, background);
      // 4.5 is the contrast WCAG asks for normal text at level AA.
      EXPECT_GE(contrastRatio(link, background), 4.5);
      if (contrastRatio(colour, background) >= 4.5) {
        EXPECT_EQ(link, colour);
      }
    }
  }
  // Makes sure the darkening really happens: this accent is too light for paper, so getting it
  // back unchanged would be wrong.
  EXPECT_NE(legibleOn(QColor(0xFFC21F), coloursOf(Surface::paper).background), QColor(0xFFC21F));
}

// accentText picks white or #0B0A12, whichever contrasts more with the colour behind it.
TEST(Accents, ContrastRuleAtTheEdges) {
  EXPECT_EQ(hex(accentText(Qt::black)), "#FFFFFF");
  EXPECT_EQ(hex(accentText(Qt::white)), "#0B0A12");
  // Mid grey #777777 has the higher contrast with white (4.48 against 4.40); #787878 the lower
  // (4.42 against 4.46).
  EXPECT_EQ(hex(accentText(QColor(0x777777))), "#FFFFFF");
  EXPECT_EQ(hex(accentText(QColor(0x787878))), "#0B0A12");
}

// Without a chosen accent the bubble is the reverse of its surface: dark with light text on paper,
// light with dark text at night.
TEST(Look, BaseAccentsUseTheProductColours) {
  const Look paper = Look::of(defaultAppearance(), Surface::paper);
  EXPECT_EQ(hex(paper.appAccent), "#FFC21F");
  EXPECT_EQ(hex(paper.onAppAccent), "#17151C");
  EXPECT_EQ(hex(paper.bubble), "#17151C");
  EXPECT_EQ(hex(paper.onBubble), "#F3EFE7");
  EXPECT_EQ(hex(paper.readTick), "#0AA483");
  EXPECT_EQ(paper.textSize, 16);
  EXPECT_EQ(paper.bubbleRadius, 17);

  const Look night = Look::of(defaultAppearance(), Surface::night);
  EXPECT_EQ(hex(night.bubble), "#F3EFE7");
  EXPECT_EQ(hex(night.onBubble), "#0B0A12");
  EXPECT_EQ(hex(night.readTick), "#0AA483");
}

TEST(Look, ChosenAccentsAndUnknownNames) {
  const Look jade = Look::of(withAccents("jade", "violet"), Surface::paper);
  EXPECT_EQ(hex(jade.bubble), "#0AA483");
  EXPECT_EQ(hex(jade.onBubble), "#0B0A12");
  // On a jade bubble the usual tick colour #0AA483 would be the bubble's own colour and vanish, so
  // the tick takes the text colour.
  EXPECT_EQ(hex(jade.readTick), "#0B0A12");
  EXPECT_EQ(hex(jade.appAccent), "#7548D9");
  EXPECT_EQ(hex(jade.onAppAccent), "#FFFFFF");

  // Neither name is in the table ("Rose" differs in case), so the look falls back to the base
  // colours instead of failing.
  const Look odd = Look::of(withAccents("Rose", "neon"), Surface::night);
  EXPECT_EQ(hex(odd.bubble), "#F3EFE7");
  EXPECT_EQ(hex(odd.appAccent), "#FFC21F");
  EXPECT_EQ(hex(odd.onAppAccent), "#17151C");
}

TEST(Look, LerpSwitchesSurfaceAtHalfAndBlendsTheRest) {
  Appearance big = withAccents("azure", "ember");
  big.textSize = 20;
  big.bubbleRadius = 9;
  const Look a = Look::of(defaultAppearance(), Surface::paper);
  const Look b = Look::of(big, Surface::night);

  // With no look to blend towards, the result is the starting look whatever the position.
  EXPECT_EQ(a.lerp(nullptr, 0.7), a);
  EXPECT_EQ(a.lerp(&b, 0), a);
  EXPECT_EQ(a.lerp(&b, 1), b);
  // A surface cannot be blended, so it stays paper just below the middle and is night from 0.5 on.
  EXPECT_EQ(a.lerp(&b, 0.49).surface, Surface::paper);
  const Look half = a.lerp(&b, 0.5);
  EXPECT_EQ(half.surface, Surface::night);
  // Halfway from 16 to 20 is 18, and below from 17 to 9 is 13.
  EXPECT_DOUBLE_EQ(half.textSize, 18);
  EXPECT_DOUBLE_EQ(half.bubbleRadius, 13);
  // #FFC21F halfway to #FF7414.
  EXPECT_EQ(half.appAccent, QColor(0xFF, 0x9B, 0x1A));
}

// The default appearance is dark on a chat screen, yet light in the last check, which names no
// screen kind.
TEST(AppTheme, PaletteAndFontFollowTheLook) {
  const AppTheme theme = AppTheme::of(withAccents("base", "violet"), u"ar", ScreenTheme::chat);
  EXPECT_TRUE(theme.dark());
  EXPECT_EQ(theme.lang, "ar");
  const QPalette& p = theme.palette;
  EXPECT_EQ(hex(p.color(QPalette::Window)), "#0B0A12");
  EXPECT_EQ(hex(p.color(QPalette::WindowText)), "#F3EFE7");
  EXPECT_EQ(hex(p.color(QPalette::Base)), "#14121D");
  EXPECT_EQ(hex(p.color(QPalette::PlaceholderText)), "#9A96A8");
  EXPECT_EQ(hex(p.color(QPalette::Highlight)), "#7548D9");
  // The highlight is the app accent at 40 percent opacity, which the hex comparison above cannot
  // see.
  EXPECT_NEAR(p.color(QPalette::Highlight).alphaF(), 0.4, 0.01);
  EXPECT_EQ(hex(p.color(QPalette::Disabled, QPalette::Text)), "#9A96A8");
  EXPECT_EQ(theme.font.families().first(), "Archivo");
  // Arabic text must not be spaced, so the theme's font has to carry 0 for this language.
  EXPECT_EQ(theme.font.letterSpacing(), 0);

  EXPECT_FALSE(AppTheme::of(defaultAppearance(), u"en").dark());
}

}  // namespace
}  // namespace mirelvoss
