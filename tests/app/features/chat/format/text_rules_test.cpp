// Text direction, emoji-only texts, links and Turkish upper case, as tables of cases.
#include "app/features/chat/format/text_rules.h"

#include <gtest/gtest.h>

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Turns UTF-16 literals into QString, so escapes for other scripts do not depend on how narrow
// strings are decoded.
QString u16(const char16_t* text) {
  return QString::fromUtf16(text);
}

TEST(TextDir, FirstLetterWithCustomEmojiCodesLeftAside) {
  struct Case {
    const char16_t* text;
    std::optional<Qt::LayoutDirection> dir;
  };
  // Digits, punctuation and emoji have no direction, so the search moves past them; with no letter
  // left the result is nullopt rather than a default direction. In ":bc:x" the colons form no
  // code, so the b counts and the text runs left to right despite the Hebrew letter.
  const Case cases[] = {
      {u"hello", Qt::LeftToRight},
      {u"\u05E9\u05DC\u05D5\u05DD world", Qt::RightToLeft},
      {u":party_cat: \u05E9\u05DC\u05D5\u05DD", Qt::RightToLeft},  // the code's letters don't count
      {u"123 !? \u0645\u0631\u062D\u0628\u0627", Qt::RightToLeft},
      {u"\u0712\u0710", Qt::RightToLeft},  // Syriac
      {u"\u0780\u07A6", Qt::RightToLeft},  // Thaana
      {u"\u07CA\u07CB", Qt::RightToLeft},  // N'Ko
      {u"12:30, 4.5!", std::nullopt},
      {u":party_cat:", std::nullopt},
      {u":~wave:", std::nullopt},
      {u"", std::nullopt},
      {u":bc:x \u05E9", Qt::LeftToRight},  // no code: a letter right after the colon
      {u"_:bc: \u05E9", Qt::LeftToRight},  // nor one right before it
      {u":bc:\u05E9", Qt::RightToLeft},    // a Hebrew letter may follow a code
      {u":Big: \u05E9", Qt::LeftToRight},  // upper case makes no code
      {u"\U0001F600 \u00E9t\u00E9", Qt::LeftToRight},
  };
  for (const Case& c : cases) EXPECT_EQ(textDir(c.text), c.dir) << u16(c.text).toStdString();
}

TEST(EmojiOnly, OneToThreeGraphemes) {
  const QString thumb = u16(u"\U0001F44D");
  // Flag, family and toned each span several code points but are one grapheme: two regional
  // indicators, three people joined by U+200D, and a hand with a skin tone. Counting code points
  // would reject the family on its own.
  const QString flag = u16(u"\U0001F1E9\U0001F1EA");
  const QString family = u16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
  const QString toned = u16(u"\U0001F44B\U0001F3FD");
  // U+FE0F asks for the emoji form of a heart that can also be drawn as text.
  const QString heart = u16(u"\u2764\uFE0F");
  EXPECT_EQ(emojiOnly(thumb + u' ' + thumb), QStringList({thumb, thumb}));
  EXPECT_EQ(emojiOnly(flag), QStringList({flag}));
  EXPECT_EQ(emojiOnly(family + toned + heart), QStringList({family, toned, heart}));
  EXPECT_EQ(emojiOnly(u16(u"\u00A0") + thumb + u16(u"\u3000\n")), QStringList({thumb}));
  // A fourth emoji rejects the whole text; the list is not cut to three.
  EXPECT_EQ(emojiOnly(thumb + thumb + thumb + thumb), std::nullopt);
  EXPECT_EQ(emojiOnly(u'a' + thumb), std::nullopt);
  // Unicode gives digits the Emoji property, so testing that property alone would let "1" through.
  EXPECT_EQ(emojiOnly(u"1"), std::nullopt);
  EXPECT_EQ(emojiOnly(u" \t "), std::nullopt);
  EXPECT_EQ(emojiOnly(u""), std::nullopt);
}

TEST(TextPieces, LinksWithoutTrailingPunctuation) {
  using Pieces = std::vector<TextPiece>;
  // Joined in order, the pieces give back the whole input: the full stop cut from the link becomes
  // a text piece of its own.
  EXPECT_EQ(textPieces("see https://example.com/a?b=1."),
            (Pieces{{false, "see "}, {true, "https://example.com/a?b=1"}, {false, "."}}));
  EXPECT_EQ(textPieces("(http://x.test/path)"),
            (Pieces{{false, "("}, {true, "http://x.test/path"}, {false, ")"}}));
  EXPECT_EQ(textPieces("a http://one.test, https://two.test/x!"),
            (Pieces{{false, "a "},
                    {true, "http://one.test"},
                    {false, ", "},
                    {true, "https://two.test/x"},
                    {false, "!"}}));
  EXPECT_EQ(textPieces("<https://a.test/b>"),
            (Pieces{{false, "<"}, {true, "https://a.test/b"}, {false, ">"}}));
  EXPECT_EQ(textPieces("https://a.test/\u00A0next"),
            (Pieces{{true, "https://a.test/"}, {false, "\u00A0next"}}));
  // The scheme is matched in lower case, and ftp is not a link; the text stays one piece.
  EXPECT_EQ(textPieces("HTTPS://loud.test and ftp://x.test"),
            (Pieces{{false, "HTTPS://loud.test and ftp://x.test"}}));
  // A scheme with nothing after it is plain text, while an empty input gives no pieces at all, not
  // one empty piece.
  EXPECT_EQ(textPieces("http://"), (Pieces{{false, "http://"}}));
  EXPECT_EQ(textPieces(""), Pieces{});
}

TEST(UpperIn, TurkishDottedI) {
  // Turkish pairs i with dotted U+0130 and dotless ı with I, so both letters appear in one case.
  EXPECT_EQ(upperIn(u"tr", "istanbul ılık"), u16(u"\u0130STANBUL ILIK"));
  EXPECT_EQ(upperIn(u"en", "istanbul"), "ISTANBUL");
  // The result can be longer than the input: ß becomes SS, six letters turning into seven.
  EXPECT_EQ(upperIn(u"de", u16(u"stra\u00DFe")), "STRASSE");
}

}  // namespace
}  // namespace mirelvoss
