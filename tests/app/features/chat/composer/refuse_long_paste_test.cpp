// The length filter of the message fields: what it lets through, what it refuses whole, and
// when it asks for the toast.
#include <gtest/gtest.h>

#include "app/features/chat/composer/refuse_long_paste.h"

namespace mirelvoss {
namespace {

struct Edit {
  const char* name;
  int before;
  int after;
  bool accepted;
  bool told;
};

class RefuseLongPasteEdits : public ::testing::TestWithParam<Edit> {};

TEST_P(RefuseLongPasteEdits, AcceptsOrRefusesWhole) {
  const Edit& edit = GetParam();
  int told = 0;
  const RefuseLongPaste limit([&told] { ++told; }, 10);
  // A selection and a composing range, so a refusal is seen to keep them.
  const EditValue before{QString(edit.before, u'a'), 1, 3, 2, 3};
  const EditValue after = EditValue::caretAt(QString(edit.after, u'b'), edit.after);
  const EditValue result = limit.formatEditUpdate(before, after);
  EXPECT_EQ(result, edit.accepted ? after : before);
  EXPECT_EQ(told, edit.told ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, RefuseLongPasteEdits,
    ::testing::Values(Edit{"TypedUpToTheLimit", 9, 10, true, false},
                      Edit{"OneUnitTypedAtTheLimit", 10, 11, false, false},
                      Edit{"TwoUnitsTypedAtTheLimit", 10, 12, false, true},
                      Edit{"PasteIntoAnEmptyField", 0, 50, false, true},
                      Edit{"PasteThatEndsOneOver", 4, 11, false, true},
                      // A field over the limit (a text the program put there) can shrink and
                      // take replacements of the same length, but never grow.
                      Edit{"DeletingOverTheLimit", 13, 12, true, false},
                      Edit{"ReplacingOverTheLimit", 13, 13, true, false},
                      Edit{"GrowingOverTheLimit", 13, 14, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelvoss
