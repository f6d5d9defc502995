// Capped fields as the user types and pastes, and the notes under them.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/surface.h"
#include "app/features/common/limit_notes.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

const QString kEmoji = QString::fromUtf16(u"\U0001F600");

TEST(LimitedField, TypingPastTheLimitAndPastingAnEmojiAtTheBoundary) {
  QWidget form;
  Notifier<bool> cut(false);
  auto* field = new QLineEdit(&form);
  limitText(field, CutLimit(6, &cut));
  auto* notes = new LimitNotes("report", field, 6, &cut, &form);
  form.show();
  field->setFocus();

  QTest::keyClicks(field, "abcdefgh");
  EXPECT_EQ(field->text(), "abcdef");
  EXPECT_TRUE(cut.value());
  auto* cutNote = notes->findChild<QLabel*>("report-cut");
  ASSERT_NE(cutNote, nullptr);
  EXPECT_FALSE(cutNote->isHidden());
  EXPECT_TRUE(cutNote->accessibleName().contains("6"));

  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), "abcde");
  EXPECT_FALSE(cut.value());
  EXPECT_TRUE(cutNote->isHidden());

  // One unit of room: the emoji needs two and is dropped whole, not split.
  QApplication::clipboard()->setText(kEmoji + "z");
  field->paste();
  EXPECT_EQ(field->text(), "abcde");
  EXPECT_TRUE(cut.value());
  // Two units of room: the emoji fits whole, the letter after it is cut.
  QTest::keyClick(field, Qt::Key_Backspace);
  field->paste();
  EXPECT_EQ(field->text(), "abcd" + kEmoji);
  EXPECT_EQ(field->cursorPosition(), 6);
  EXPECT_TRUE(cut.value());
}

TEST(LimitedField, MultiLineFieldsAreCappedToo) {
  Notifier<bool> cut(false);
  QPlainTextEdit field;
  limitText(&field, CutLimit(5, &cut));
  field.show();
  field.setFocus();
  QTest::keyClicks(&field, "ab");
  QTest::keyClick(&field, Qt::Key_Return);
  QTest::keyClicks(&field, "cdef");
  EXPECT_EQ(field.toPlainText(), "ab\ncd");
  EXPECT_TRUE(cut.value());
  EXPECT_EQ(field.textCursor().position(), 5);
}

TEST(LimitNotes, CounterFromEightyPercentAndDangerAtTheLimit) {
  setAppTexts(Texts::load());  // once per process; later calls change nothing
  Notifier<bool> cut(false);
  QLineEdit field;
  LimitNotes notes("complaint", &field, 2000, &cut);
  auto* count = notes.findChild<QLabel*>("complaint-count");
  ASSERT_NE(count, nullptr);

  field.setText(QString(1599, 'x'));
  EXPECT_TRUE(count->isHidden());
  field.setText(QString(1600, 'x'));
  EXPECT_FALSE(count->isHidden());
  EXPECT_EQ(count->text(), "1600 of 2000 characters");
  EXPECT_EQ(count->palette().color(QPalette::WindowText), coloursOf(Surface::paper).muted);
  field.setText(QString(2000, 'x'));
  EXPECT_EQ(count->palette().color(QPalette::WindowText), coloursOf(Surface::paper).danger);

  // A raised cut shows the counter even when short.
  field.setText("x");
  cut.set(true);
  EXPECT_FALSE(count->isHidden());
  EXPECT_FALSE(notes.findChild<QLabel*>("complaint-cut")->isHidden());
}

}  // namespace
}  // namespace mirelvoss
