/*
 * Checks how profile text is cleaned and limited: the bio keeps its inner blanks and line breaks,
 * the name does not, and the bio's length is judged by code points and lines.
 */
#include "app/features/profile/bio.h"

#include <gtest/gtest.h>

#include "app/features/setup/setup_screen.h"

namespace mirelvoss {
namespace {

TEST(CleanBio, DropsControlsAndLineEndBlanksAndTrims) {
  const std::pair<QString, QString> cases[] = {
      {"  Hello  \r\nworld\t \rthird ", "Hello\nworld\nthird"},
      {QString("a\x07") + "b\t\n\n", "ab"},
      {"keep  inner  blanks", "keep  inner  blanks"},
      {" \n \n ", ""},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(cleanBio(raw), clean) << raw.toStdString();
}

TEST(BioFits, CountsCodePointsAndLines) {
  const QString emoji = QString::fromUcs4(U"\U0001F600");
  ASSERT_EQ(emoji.size(), 2);
  // 149 letters and the emoji are 150 code points but 151 UTF-16 units, so a limit on size() would
  // refuse this.
  EXPECT_TRUE(bioFits(QString(149, 'a') + emoji)) << "an emoji counts once";
  EXPECT_FALSE(bioFits(QString(150, 'a') + emoji));
  EXPECT_TRUE(bioFits("1\n2\n3\n4"));
  // The closing line break opens a fifth, empty line, which counts.
  EXPECT_FALSE(bioFits("1\n2\n3\n4\n"));
}

TEST(CleanName, TrimsAndJoinsBlankRuns) {
  EXPECT_EQ(cleanName("  Ana \t  Lima  "), "Ana Lima");
  EXPECT_EQ(cleanName("   "), "");
}

}  // namespace
}  // namespace mirelvoss
