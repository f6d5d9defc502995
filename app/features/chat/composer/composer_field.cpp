#include "app/features/chat/composer/composer_field.h"

#include <cmath>

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include "app/features/chat/composer/composer_metrics.h"
#include "app/features/chat/format/text_rules.h"
#include "app/platform/app_platform.h"

namespace mirelvoss {

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("composer-field");
  setInputMethodHints(Qt::ImhMultiLine);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fit(); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] { followDirection(); });
  followDirection();
}

void ComposerField::setHint(const QString& hint) {
  if (hint_ == hint) return;
  hint_ = hint;
  setAccessibleName(hint);
  fit();
  viewport()->update();
}

void ComposerField::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  // Drawn here rather than as the widget's placeholder, which stays on the left whatever
  // the direction.
  if (hint_.isEmpty() || !document()->isEmpty() || composing()) return;
  QPainter p(viewport());
  p.setPen(palette().placeholderText().color());
  p.setFont(font());
  const double margin = document()->documentMargin();
  // A little room beyond the margin for the overhang of the first letter.
  const double side = margin + 2;
  const QRectF box = QRectF(viewport()->rect()).adjusted(side, margin, -side, -margin);
  const Qt::Alignment edge = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  p.drawText(box, int(Qt::AlignTop | Qt::AlignAbsolute | edge), hint_);
}

bool ComposerField::composing() const {
  const QTextLayout* layout = textCursor().block().layout();
  return layout && !layout->preeditAreaText().isEmpty();
}

void ComposerField::insertLineBreak() {
  QTextCursor cursor = textCursor();
  cursor.insertText(QStringLiteral("\n"));
  setTextCursor(cursor);
}

int ComposerField::shownLines() const {
  return shownLines_;
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && AppPlatform::current().desktop() && !composing()) {
    event->accept();
    if (event->modifiers() & Qt::ShiftModifier) {
      insertLineBreak();
    } else if (onSend_) {
      onSend_();
    }
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

std::optional<std::pair<QByteArray, QString>> ComposerField::insertedPicture(
    const QMimeData* data) {
  if (!data || data->hasText()) return std::nullopt;
  for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/gif"}) {
    const QString mime = QString::fromLatin1(type);
    if (!data->hasFormat(mime)) continue;
    QByteArray bytes = data->data(mime);
    if (!bytes.isEmpty()) return std::make_pair(std::move(bytes), mime);
  }
  if (!data->hasImage()) return std::nullopt;
  // A picture the toolkit holds only decoded goes as PNG.
  const QImage image = qvariant_cast<QImage>(data->imageData());
  QByteArray png;
  QBuffer buffer(&png);
  if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    return std::nullopt;
  }
  return std::make_pair(std::move(png), QStringLiteral("image/png"));
}

bool ComposerField::canInsertFromMimeData(const QMimeData* source) const {
  // Files dragged from disk are the window's drop, never their paths as text.
  if (source) {
    for (const QUrl& url : source->urls()) {
      if (url.isLocalFile()) return false;
    }
  }
  if (onInserted_ && source && !source->hasText() &&
      (source->hasImage() || source->hasFormat("image/png") || source->hasFormat("image/jpeg") ||
       source->hasFormat("image/webp") || source->hasFormat("image/gif"))) {
    return true;
  }
  return QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerField::insertFromMimeData(const QMimeData* source) {
  if (onInserted_) {
    if (std::optional<std::pair<QByteArray, QString>> picture = insertedPicture(source)) {
      onInserted_(picture->first, picture->second);
      return;
    }
  }
  QPlainTextEdit::insertFromMimeData(source);
}

void ComposerField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fit();
}

void ComposerField::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
  if (event->type() == QEvent::ParentChange) followDirection();
}

void ComposerField::fit() {
  ensurePolished();
  // The plain text layout counts the document in lines, wrapped ones included; the blocks'
  // rectangles give their height in pixels, fall-back fonts (Arabic, Devanagari) included.
  const int lines = std::max(1, int(document()->documentLayout()->documentSize().height() + 0.5));
  double contentHeight = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    contentHeight += blockBoundingRect(block).height();
  }
  if (contentHeight <= 0) contentHeight = fontMetrics().lineSpacing();
  // The hint of an empty field may be set in a taller fall-back font (Arabic, Devanagari)
  // than the empty line: room for it too.
  if (document()->isEmpty() && !hint_.isEmpty()) {
    QTextLayout hint(hint_, font());
    hint.beginLayout();
    QTextLine line = hint.createLine();
    line.setLineWidth(1e6);
    hint.endLayout();
    contentHeight = std::max(contentHeight, line.height());
  }
  shownLines_ = std::min(lines, composer::kMaxLines);
  const double shownHeight = contentHeight * shownLines_ / lines;
  setVerticalScrollBarPolicy(lines > composer::kMaxLines ? Qt::ScrollBarAsNeeded
                                                         : Qt::ScrollBarAlwaysOff);
  // Frame and padding, as the last layout of the viewport left them.
  const QMargins centring = viewportMargins();
  const int chrome =
      std::max(0, height() - viewport()->height() - centring.top() - centring.bottom());
  const int natural = int(std::ceil(shownHeight)) + int(2 * document()->documentMargin()) + chrome;
  // One line is as high as the buttons beside it, and centred in that height.
  const int wanted = std::max(composer::kButton, natural);
  const int spare = wanted - natural;
  const QMargins centred(0, spare / 2, 0, spare - spare / 2);
  if (centring != centred) setViewportMargins(centred);
  if (height() != wanted || minimumHeight() != wanted) setFixedHeight(wanted);
}

void ComposerField::followDirection() {
  const std::optional<Qt::LayoutDirection> own = textDir(toPlainText());
  const Qt::LayoutDirection dir =
      own ? *own : (parentWidget() ? parentWidget()->layoutDirection() : layoutDirection());
  QTextOption option = document()->defaultTextOption();
  if (option.textDirection() == dir && layoutDirection() == dir) return;
  option.setTextDirection(dir);
  // The plain layout does not turn a leading alignment around for right-to-left text.
  option.setAlignment(Qt::AlignAbsolute |
                      (dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
  document()->setDefaultTextOption(option);
  setLayoutDirection(dir);
}

}  // namespace mirelvoss

#include "moc_composer_field.cpp"
