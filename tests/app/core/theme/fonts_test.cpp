// The bundled fonts load and are chosen by weight; the licence entries read their texts.
#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include "app/core/theme/fonts.h"
#include "app/core/theme/licences.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Asks for each weight in turn and checks what Qt really found for it.
TEST(Fonts, BundledArchivoServesEveryWeightAndTurkishLetters) {
  ASSERT_TRUE(Fonts::load());
  EXPECT_TRUE(Fonts::load());  // once per process
  for (int weight : {400, 600, 700, 800}) {
    QFont font = Fonts::archivo(weight, 100);
    font.setPixelSize(20);
    // QFontInfo describes the font that was matched, not the one requested, so a face that failed
    // to load shows up as another family or weight.
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), "Archivo") << weight;
    EXPECT_EQ(info.weight(), weight);
    // The latin-ext letters come from the same face, not from a fall-back.
    EXPECT_TRUE(QFontMetricsF(font).inFontUcs4(0x11F)) << weight;  // ğ
  }
}

TEST(Fonts, WidthStretchesTheText) {
  QFont normal = Fonts::archivo(800, 100);
  QFont wide = Fonts::archivo(800, 125);
  normal.setPixelSize(30);
  wide.setPixelSize(30);
  const double n = QFontMetricsF(normal).horizontalAdvance("Mirelvoss");
  const double w = QFontMetricsF(wide).horizontalAdvance("Mirelvoss");
  // Width 125 against 100 should give 1.25 times the advance; the tolerance allows for glyphs that
  // do not scale exactly.
  EXPECT_NEAR(w / n, 1.25, 0.03);
}

// Spacing would pull apart the joined letters of Arabic and the headline of Hindi, so a requested
// -0.4 becomes 0 there and stays -0.4 for Turkish.
TEST(Fonts, ArabicAndHindiAreUnspaced) {
  EXPECT_TRUE(Fonts::isUnspaced(u"ar"));
  EXPECT_TRUE(Fonts::isUnspaced(u"hi"));
  EXPECT_FALSE(Fonts::isUnspaced(u"en"));
  EXPECT_EQ(Fonts::letterSpacing(u"ar", -0.4), 0);
  EXPECT_EQ(Fonts::letterSpacing(u"tr", -0.4), -0.4);
}

// The second registration must add nothing: two entries, not four, in a fixed order.
TEST(Fonts, LicencesAreRegisteredOnceAndReadFromTheAssets) {
  Fonts::registerLicences();
  Fonts::registerLicences();
  const QList<LicenceEntry> entries = Licences::entries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].packages, QStringList{"Archivo"});
  EXPECT_EQ(entries[1].packages, QStringList{"Fraunces"});
  EXPECT_TRUE(entries[0].text.startsWith("Copyright 2020 The Archivo Project Authors"));
  EXPECT_TRUE(entries[1].text.contains("SIL OPEN FONT LICENSE Version 1.1"));
}

}  // namespace
}  // namespace mirelvoss
