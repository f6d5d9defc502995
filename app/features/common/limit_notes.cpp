/*
 * Caps text fields and shows the notes under them. limitText remembers the last accepted text and
 * caret, hands them to the formatter with each edit, and writes the result back when it differs.
 * LimitNotes measures the field afresh on each text change and reads the cut flag, which is the
 * only link between the two halves: whoever builds the form passes the same flag to both.
 */
#include "app/features/common/limit_notes.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ui.h"

namespace mirelvoss {
namespace {

// Remembers the field's last accepted value, so each change is seen as an edit.
struct LastValue {
  // Text and caret as they stood before the edit in progress; the formatter's old value.
  EditValue value;
  // Raised while a handler writes to the field, so the signals of that write are not taken for
  // user edits.
  bool applying = false;
};

}  // namespace

// Both connections share one LastValue and have the field as context, so it is released with the
// field.
void limitText(QLineEdit* field, EditFormatter formatter) {
  auto last = std::make_shared<LastValue>();
  last->value = EditValue::caretAt(field->text(), field->cursorPosition());
  // Follows caret moves between edits, so the formatter's old value has the caret where the edit
  // began. If the text already differs, the move belongs to an edit and the old value must stay
  // for textChanged.
  QObject::connect(field, &QLineEdit::cursorPositionChanged, field, [field, last](int, int) {
    if (!last->applying && field->text() == last->value.text) {
      last->value = EditValue::caretAt(field->text(), field->cursorPosition());
    }
  });
  QObject::connect(field, &QLineEdit::textChanged, field, [field, last, formatter] {
    if (last->applying) return;
    const EditValue next = EditValue::caretAt(field->text(), field->cursorPosition());
    const EditValue result = formatter(last->value, next);
    last->value = result;
    // The caret counts too: a formatter may keep the text and only move the caret.
    if (result.text == next.text && result.selectionExtent == next.selectionExtent) return;
    last->applying = true;
    // setText puts the caret at the end, so the position is restored after it.
    field->setText(result.text);
    field->setCursorPosition(result.selectionExtent);
    last->applying = false;
  });
}

// Works as the QLineEdit overload does, except that a result differing only in its caret is not
// applied to the field.
void limitText(QPlainTextEdit* field, EditFormatter formatter) {
  auto last = std::make_shared<LastValue>();
  last->value = EditValue::caretAt(field->toPlainText(), field->textCursor().position());
  QObject::connect(field, &QPlainTextEdit::cursorPositionChanged, field, [field, last] {
    if (!last->applying && field->toPlainText() == last->value.text) {
      last->value = EditValue::caretAt(last->value.text, field->textCursor().position());
    }
  });
  QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, last, formatter] {
    if (last->applying) return;
    const QString text = field->toPlainText();
    if (text == last->value.text) return;  // a format change only
    const EditValue next = EditValue::caretAt(text, field->textCursor().position());
    const EditValue result = formatter(last->value, next);
    last->value = result;
    if (result.text == next.text) return;
    last->applying = true;
    // One edit block with the user's, so undo takes both back together.
    QTextCursor cursor(field->document());
    cursor.joinPreviousEditBlock();
    // Replacing the text through a cursor keeps the undo history, which setPlainText would clear.
    cursor.select(QTextCursor::Document);
    cursor.insertText(result.text);
    cursor.endEditBlock();
    QTextCursor caret = field->textCursor();
    // QTextCursor ignores a position beyond the document's end, so the caret is clamped to the
    // text.
    caret.setPosition(std::min(result.selectionExtent, int(result.text.size())));
    field->setTextCursor(caret);
    last->applying = false;
  });
}

// Length is in UTF-16 units, as QString::size counts them, so an emoji outside the basic plane
// counts as two. The field is read on each refresh, also those from the cut flag or the theme, so
// it must outlive the notes.
LimitNotes::LimitNotes(const QString& keyPrefix, QLineEdit* field, int max, Notifier<bool>* cut,
                       QWidget* parent)
    : LimitNotes(
          keyPrefix, [field] { return int(field->text().size()); }, max, cut, parent) {
  connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
}

LimitNotes::LimitNotes(const QString& keyPrefix, QPlainTextEdit* field, int max,
                       Notifier<bool>* cut, QWidget* parent)
    : LimitNotes(
          keyPrefix, [field] { return int(field->toPlainText().size()); }, max, cut, parent) {
  connect(field, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
}

LimitNotes::LimitNotes(const QString& keyPrefix, std::function<int()> length, int max,
                       Notifier<bool>* cut, QWidget* parent)
    : QWidget(parent), length_(std::move(length)), max_(max), cut_(cut) {
  setObjectName(keyPrefix + QStringLiteral("-notes"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  count_ = new QLabel(this);
  count_->setObjectName(keyPrefix + QStringLiteral("-count"));
  count_->setContentsMargins(0, 6, 0, 0);
  count_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  cutNote_ = new ErrorText(QString(), this);
  cutNote_->setObjectName(keyPrefix + QStringLiteral("-cut"));
  column->addWidget(count_);
  column->addWidget(cutNote_);
  // cut may be null; the notes then depend on the length alone.
  if (cut) cutWatch_ = cut->listen([this](bool) { refresh(); });
  // Both labels must exist by now, because refresh() writes to both.
  followLook(count_, [this](const AppTheme&) { refresh(); });
  refresh();
}

void LimitNotes::refresh() {
  const int length = length_();
  const bool cut = cut_ && cut_->value();
  // Whole-number form of length >= 80 % of max, widened to 64 bits so the products cannot overflow
  // an int. With max 2000, 1599 gives 7995 against 8000 and stays hidden, while 1600 gives 8000
  // and shows.
  const bool counting = qint64(length) * 5 >= qint64(max_) * 4 || cut;
  count_->setVisible(counting);
  if (counting) {
    count_->setText(t(locale(), "limit.count", {{"n", length}, {"max", max_}}));
    const AppTheme& theme = *themeOf(count_);
    // Font and colour are set only while counting; a hidden counter gets the current theme when it
    // next appears, since the same pass shows and styles it.
    QFont f = theme.font;
    f.setPixelSize(13);
    count_->setFont(f);
    QPalette palette = count_->palette();
    palette.setColor(QPalette::WindowText,
                     length < max_ ? theme.colours().muted : theme.colours().danger);
    count_->setPalette(palette);
  }
  cutNote_->setVisible(cut);
  if (cut) cutNote_->setError(t(locale(), "limit.cut", {{"max", max_}}));
}

}  // namespace mirelvoss

#include "moc_limit_notes.cpp"
