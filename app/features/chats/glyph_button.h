#pragma once
// The round icon buttons of the chat list and the find page, drawn so they need no icon theme:
// a back arrow (pointing to the start side), a settings gear, an edit pencil, a link and a
// share arrow. Plain ones draw in ink with a hover disc; a filled one is a disc in the app
// accent with the glyph in the colour on the accent.

#include <QToolButton>

namespace mirelvoss {

enum class Glyph { back, gear, pencil, link, share };

class GlyphButton : public QToolButton {
  Q_OBJECT

 public:
  // size: the disc's diameter. The tooltip is also the accessible name.
  GlyphButton(Glyph glyph, const QString& tooltip, int size, bool filled = false,
              QWidget* parent = nullptr);

  // Draws the glyph in a 24 by 24 box at the painter's origin.
  static void drawGlyph(QPainter& p, Glyph glyph, const QColor& colour, bool rtl);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Draws the button's glyph in a 24 by 24 box at the painter's origin; buttons of other
  // screens draw glyphs of their own here.
  virtual void paintGlyph(QPainter& p, const QColor& colour, bool rtl) const;

 private:
  Glyph glyph_;
  bool filled_;
};

}  // namespace mirelvoss
