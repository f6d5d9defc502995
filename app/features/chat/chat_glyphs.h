#pragma once
// The glyphs of the chat page's header and menu, drawn so they need no icon theme: a phone, a
// video camera, a magnifier, three dots, a person, and a bell plain or crossed out.
//
//   auto* search = new ChatGlyphButton(ChatGlyph::search, t(here, "search.open"), 40);
//   action->setIcon(chatGlyphIcon(ChatGlyph::person, lookOf(this).colours().ink));

#include <QIcon>
#include <QWidget>

#include "app/features/chats/glyph_button.h"

namespace mirelvoss {

enum class ChatGlyph { phone, video, search, more, person, bell, bellOff };

// Draws the glyph in a 24 by 24 box at the painter's origin.
void drawChatGlyph(QPainter& p, ChatGlyph glyph, const QColor& colour, bool rtl);

// The glyph at 24 by 24 pixels in one colour, for a menu entry.
QIcon chatGlyphIcon(ChatGlyph glyph, const QColor& colour, bool rtl = false);

// A round icon button with a chat glyph; the tooltip is also the accessible name.
class ChatGlyphButton : public GlyphButton {
  Q_OBJECT

 public:
  ChatGlyphButton(ChatGlyph glyph, const QString& tooltip, int size, QWidget* parent = nullptr);

 protected:
  void paintGlyph(QPainter& p, const QColor& colour, bool rtl) const override;

 private:
  ChatGlyph chatGlyph_;
};

// A glyph that only shows a state (not a button), in the muted colour, announced by its label.
class GlyphMark : public QWidget {
  Q_OBJECT

 public:
  GlyphMark(ChatGlyph glyph, const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChatGlyph glyph_;
};

}  // namespace mirelvoss
