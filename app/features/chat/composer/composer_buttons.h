#pragma once
// The round buttons of the composer, drawn so they need no icon theme: the attach clip and
// the close cross in ink with a hover disc, and the send button, a disc in the app accent
// (the line colour while disabled) holding a send arrow or a microphone in the colour on
// the accent. The send arrow points to the end side.

#include <QAbstractButton>

class QPainter;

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
  // Grows the disc about its centre (1: its own size) without moving anything around it.
  void setScale(double scale);
  double scale() const { return scale_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class Halo;
  void paintDisc(QPainter& p) const;

  ComposerGlyph glyph_;
  int size_;
  int glyphSize_;
  bool filled_;
  double scale_ = 1.0;
  Halo* halo_ = nullptr;
};

}  // namespace mirelvoss
