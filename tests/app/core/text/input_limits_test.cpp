// The input caps: where they cut, what they refuse, and when they raise the cut flag.
#include <gtest/gtest.h>

#include "app/core/text/input_limits.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

const QString kEmoji = QString::fromUtf16(u"\U0001F600");  // two UTF-16 units

EditValue at(const QString& text, int caret) {
  return EditValue::caretAt(text, caret);
}
EditValue atEnd(const QString& text) {
  return at(text, int(text.size()));
}

TEST(Utf16Limit, EditsThatMakeTheTextTooLong) {
  struct Case {
    const char* name;
    int max;
    EditValue before, after, expected;
  };
  const Case cases[] = {
      {"paste in the middle keeps what fits", 10, at("abcdefgh", 3), at("abcXYZWdefgh", 7),
       at("abcXYdefgh", 5)},
      {"typing at the limit is refused", 10, atEnd("abcdefghij"), atEnd("abcdefghijk"),
       atEnd("abcdefghij")},
      {"a pair that fits stays whole", 4, atEnd("ab"), atEnd("ab" + kEmoji + "c"),
       atEnd("ab" + kEmoji)},
      {"a pair that does not fit goes whole", 3, atEnd("ab"), atEnd("ab" + kEmoji + "c"),
       atEnd("ab")},
      {"a refused edit keeps the old caret", 5, at("abcde", 2), at("abXcde", 3), at("abcde", 2)},
      {"an edit inside a pair backs off to its start", 4, atEnd("a" + kEmoji),
       atEnd("a" + kEmoji + kEmoji), atEnd("a" + kEmoji)},
      {"a replaced selection counts what remains", 5, at("abcde", 5), at("aXYZWV", 6),
       at("aXYZW", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16Limit(c.max).formatEditUpdate(c.before, c.after), c.expected);
  }
}

TEST(Utf16Limit, LeavesFittingAndComposingTextAlone) {
  const Utf16Limit limit(4);
  const EditValue fits = at("abcd", 2);
  EXPECT_EQ(limit.formatEditUpdate(atEnd("abc"), fits), fits);

  EditValue composing = atEnd("abcdefg");
  composing.composingStart = 3;
  composing.composingEnd = 7;
  EXPECT_EQ(limit.formatEditUpdate(atEnd("abc"), composing), composing);
}

TEST(Utf16Limit, TextAlreadyOverTheLimitLosesTheExcessBeforeTheCaret) {
  const Utf16Limit limit(10);
  const QString twelve = "abcdefghijkl";
  // One more unit typed at the end: the 3 units before the caret go.
  EXPECT_EQ(limit.formatEditUpdate(atEnd(twelve), atEnd(twelve + "m")), atEnd("abcdefghij"));
  // Typed near the start, with the caret before the excess: the first 10 units stay.
  EXPECT_EQ(limit.formatEditUpdate(at(twelve, 0), at("X" + twelve, 1)), atEnd("Xabcdefghi"));
  // Typed in the middle: the excess before the caret goes, the tail stays.
  EXPECT_EQ(limit.formatEditUpdate(at(twelve, 6), at("abcdefXghijkl", 7)), at("abcdghijkl", 4));
  // No valid selection counts as a caret at the end; a cut never splits a pair.
  EditValue noCaret{"abcdefghi" + kEmoji + "xy", -1, -1, -1, -1};
  EXPECT_EQ(limit.formatEditUpdate(noCaret, noCaret), atEnd("abcdefghi"));
}

TEST(CutLimit, RaisesTheFlagOnACutAndClearsItOnAnEditThatFits) {
  Notifier<bool> cut(false);
  const CutLimit limit(10, &cut);
  EXPECT_EQ(limit.formatEditUpdate(at("abcdefgh", 3), at("abcXYZWdefgh", 7)).text, "abcXYdefgh");
  EXPECT_TRUE(cut.value());

  // Moving the caret alone keeps it.
  limit.formatEditUpdate(at("abcXYdefgh", 5), at("abcXYdefgh", 2));
  EXPECT_TRUE(cut.value());
  // A refused edit keeps it raised.
  limit.formatEditUpdate(atEnd("abcXYdefgh"), atEnd("abcXYdefghZ"));
  EXPECT_TRUE(cut.value());
  // Deleting clears it.
  limit.formatEditUpdate(atEnd("abcXYdefgh"), atEnd("abcXYdefg"));
  EXPECT_FALSE(cut.value());
}

}  // namespace
}  // namespace mirelvoss
