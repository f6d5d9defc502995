#pragma once
// The round buttons of the composer, drawn so they need no icon theme: the attach clip and
// the close cross in ink with a hover disc, and the send button, a disc in the app accent
// (the line colour while disabled) holding a send arrow or a microphone in the colour on
// the accent. The send arrow points to the end side.

#include <QAbstractButton>

namespace mirelvoss {

enum class ComposerGlyph { attach, close, send, microphone };

class ComposerButton : public QAbstractButton {
  Q_OBJECT

 public:
  // size: the disc's diameter; glyph: the glyph's box inside it. filled: the accent disc.
  ComposerButton(ComposerGlyph glyph, int size, int glyphSize, bool filled,
                 QWidget* parent = nullptr);

  ComposerGlyph glyph() const { return glyph_; }
  void setGlyph(ComposerGlyph glyph);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ComposerGlyph glyph_;
  int size_;
  int glyphSize_;
  bool filled_;
};

}  // namespace mirelvoss
