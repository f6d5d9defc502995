#pragma once
// A paragraph of a bubble drawn through QTextLayout: plain, or with link spans that are
// underlined, show the hand and report a click. It wraps at word boundaries (anywhere inside
// a word too long for a line; anywhere at all in a paragraph with a run of more than a
// thousand characters without a space), can stop after a number of lines with an ellipsis,
// and knows where its last line ends, so the time can sit beside it.
//
// Layouts come from the shared cache (text_layouts.h), so a row made again for a text it
// showed before lays nothing out. A text far longer than a message may be (one that came from
// elsewhere) is laid out in blocks of a few thousand characters, each starting a line: only
// the first, the last and those drawn are laid out, the height of the others is guessed from
// the first and corrected once they are drawn.
//
//   auto* text = new BubbleText;
//   text->setSpans({{"see "}, {"https://example.com", true}});
//   text->onLink = [](const QString& address) { ... };

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/text_layouts.h"

namespace mirelvoss {

struct TextSpan {
  QString text;
  bool link = false;
};

class BubbleText : public MetaLine {
  Q_OBJECT

 public:
  explicit BubbleText(QWidget* parent = nullptr);
  ~BubbleText() override;

  void setText(const QString& text);
  void setSpans(std::vector<TextSpan> spans);
  const QString& text() const { return text_; }
  // The link spans, in order.
  std::vector<QString> links() const;

  // A fixed colour; without one the palette's text colour at the ink opacity.
  void setColour(const QColor& colour);
  const QColor& colour() const { return colour_; }
  void setInkOpacity(double opacity);
  // What the text is drawn in now.
  QColor shownColour() const;
  // Line height as a multiple of the font's pixel size (1.3 in bubbles).
  void setLineHeight(double factor);
  // The paragraph's own direction; without one it follows the widget's.
  void setTextDirection(std::optional<Qt::LayoutDirection> direction);
  // Qt::AlignLeft (the start, the default) or Qt::AlignHCenter.
  void setAlignment(Qt::Alignment alignment);
  // At most this many lines, the last one cut with an ellipsis; 0 for any number.
  void setMaxLines(int lines);

  // The link under a point of the widget, if any.
  std::optional<QString> linkAt(const QPoint& point) const;

  std::function<void(const QString&)> onLink;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }
  int heightForWidth(int width) const override;
  QRectF lastLineAt(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Link {
    int start;
    int length;
    QString address;
  };
  // A part of the shown text laid out on its own: all of it, or a block of a very long one.
  struct Block {
    qsizetype start = 0;
    QString text;
    std::size_t hash = 0;
    std::vector<std::pair<int, int>> underlined;  // in the block
  };
  // The blocks at one width: laid out, or null with a guessed height.
  struct Laid {
    int width = -1;
    std::vector<std::shared_ptr<const LaidText>> blocks;
    std::vector<double> heights;
    std::vector<double> tops;  // one more than the blocks: the last is the height
    double height() const { return tops.empty() ? 0 : tops.back(); }
  };

  TextShape shapeOf(const Block& block) const;
  const std::vector<Block>& blocks() const;
  const Laid& laidAt(int width) const;
  // Lays out the blocks between top and bottom; true when a guessed height changed.
  bool layOutBetween(Laid& laid, double top, double bottom) const;
  void retop(Laid& laid) const;
  void changed();

  QString text_;
  std::vector<Link> links_;
  QColor colour_;
  double inkOpacity_ = 1.0;
  double lineHeight_ = 1.3;
  std::optional<Qt::LayoutDirection> direction_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  int maxLines_ = 0;
  std::optional<QString> pressed_;
  mutable std::vector<Block> blocks_;  // empty until asked for
  mutable Laid laid_;
  mutable std::optional<double> natural_;
};

}  // namespace mirelvoss
