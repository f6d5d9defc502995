#pragma once
// The composer's text field: one line growing to five before it scrolls, running in the
// direction of its text's first letter (the surroundings' without one). On the desktop,
// Enter asks to send and Shift+Enter puts a line break in place of the selection, as typed,
// so the field's filter sees it; while an input method composes, Enter is the field's.

#include <functional>
#include <optional>
#include <utility>

#include <QPlainTextEdit>

namespace mirelvoss {

class ComposerField : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ComposerField(QWidget* parent = nullptr);

  void setOnSend(std::function<void()> onSend) { onSend_ = std::move(onSend); }
  // Pictures put into the field (pasted past the page, or dropped on it) as PNG, JPEG, WebP
  // or GIF bytes with their type; without a taker, or when text comes with them, the field
  // takes the text as usual.
  using Inserted = std::function<void(const QByteArray& bytes, const QString& mime)>;
  void setOnInserted(Inserted onInserted) { onInserted_ = std::move(onInserted); }
  // The picture that mime data offers for insertion: its bytes and type, none without one.
  static std::optional<std::pair<QByteArray, QString>> insertedPicture(const QMimeData* data);
  // Shown in muted while the field is empty, at the start edge of the field's direction.
  void setHint(const QString& hint);
  const QString& hint() const { return hint_; }
  // Whether an input method is composing text in the field (its preedit is not empty).
  bool composing() const;
  // The selection (or nothing, at the caret) replaced by "\n", the caret after it.
  void insertLineBreak();
  // The lines the field shows without scrolling, 1 to 5.
  int shownLines() const;
  // Takes the direction of its text again, or of the surroundings (after they changed).
  void followDirection();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void fit();

  std::function<void()> onSend_;
  Inserted onInserted_;
  QString hint_;
  int shownLines_ = 1;
};

}  // namespace mirelvoss
