// The edit rules of the code and user name fields.
#include "app/features/auth/code_formatter.h"

#include <gtest/gtest.h>

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// The caret goes behind the last character, where typing or pasting leaves it. Positions count
// UTF-16 units, as QString::size() does.
EditValue at(const QString& text) {
  return EditValue::caretAt(text, int(text.size()));
}

// Each case gives the whole text before and after the edit, not the key pressed. A full code
// pasted behind "12" replaces it, so "12654321" gives 654321 and not the first six digits 126543.
// Two pasted digits are no full code and join the old one: "1 22" gives 122.
TEST(CodeFormatter, TypingPastingAndNativeDigits) {
  const struct {
    const char* name;
    QString oldText;
    QString newText;
    QString result;
  } cases[] = {
      {"a digit", "12", "123", "123"},
      {"the sixth digit", "12345", "123456", "123456"},
      {"a letter", "12", "12a", "12"},
      {"a seventh digit", "123456", "1234567", "123456"},
      {"a digit in the middle", "1245", "12345", "12345"},
      {"erasing", "123", "12", "12"},
      {"arabic-indic", "1", u"1\u0662"_qs, "12"},
      {"extended arabic-indic", "", u"\u06F5"_qs, "5"},
      {"devanagari", "9", u"9\u0967"_qs, "91"},
      {"full-width", "", u"\uFF17"_qs, "7"},
      {"paste among text", "", "Your code: 482 913.", "482913"},
      {"paste without digits", "12", "12hello", "12"},
      {"paste a full code over digits", "12", "12654321", "654321"},
      {"paste a longer text over digits", "123", "123 code 987654 ok", "987654"},
      {"paste a short number", "1", "1 22", "122"},
      {"paste of native digits", "", u"\u0661\u0662\u0663\u0664\u0665\u0666"_qs, "123456"},
  };
  for (const auto& c : cases) {
    const EditValue result = formatCode(at(c.oldText), at(c.newText));
    EXPECT_EQ(result.text, c.result) << c.name;
    EXPECT_EQ(result.selectionExtent, result.text.size()) << c.name << ": the caret at the end";
  }
  // A move of the caret alone passes.
  const EditValue moved = EditValue::caretAt("123", 1);
  EXPECT_EQ(formatCode(at("123"), moved), moved);
}

// The result is the position the caret must move to, or nothing when it may stay. Selecting part
// of the text, 0 to 2 of "123", also sends it to 3.
TEST(CodeFormatter, TheCaretStaysPinnedToTheEnd) {
  EXPECT_EQ(pinnedCaret(EditValue::caretAt("123", 1)), 3);
  EXPECT_EQ(pinnedCaret(EditValue::caretAt("123", 3)), std::nullopt);
  EXPECT_EQ(pinnedCaret(EditValue{"123", 0, 3, -1, -1}), std::nullopt);  // all selected
  EXPECT_EQ(pinnedCaret(EditValue{"123", 0, 2, -1, -1}), 3);
  EXPECT_EQ(pinnedCaret(EditValue{"123", -1, -1, -1, -1}), std::nullopt);
  EXPECT_EQ(pinnedCaret(EditValue::caretAt("", 0)), std::nullopt);
}

TEST(UsernameFormatter, FoldsUnlessComposing) {
  EXPECT_EQ(formatUsername(at(""), at(u"Ağça Öz_12"_qs)), at("agcaoz_12"));
  const EditValue kept = at("ana");
  EXPECT_EQ(formatUsername(at("an"), kept), kept);
  // A composing range marks text an input method has not finished, so it comes back unchanged,
  // capital and umlaut included.
  EditValue composing = at(u"Ä"_qs);
  composing.composingStart = 0;
  composing.composingEnd = 1;
  EXPECT_EQ(formatUsername(at(""), composing), composing);
}

}  // namespace
}  // namespace mirelvoss
