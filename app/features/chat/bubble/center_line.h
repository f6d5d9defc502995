#pragma once
// A call record or a system message across the middle of the thread: a rounded pill with, for
// a call, a phone or camera icon (red when missed), the text and the time. A long press or a
// right click opens the message menu.

#include <memory>

#include <QWidget>

#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/bubble/bubble_glyphs.h"

namespace mirelvoss {

class BubbleText;

// A glyph of a fixed size in one colour.
class GlyphIcon : public QWidget {
  Q_OBJECT

 public:
  GlyphIcon(BubbleGlyph glyph, int size, QWidget* parent = nullptr);
  void setColour(const QColor& colour);
  BubbleGlyph glyph() const { return glyph_; }
  const QColor& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BubbleGlyph glyph_;
  QColor colour_;
};

class CenterLine : public QWidget {
  Q_OBJECT

 public:
  // call: a call line; otherwise a system line.
  CenterLine(ChatMessage message, std::shared_ptr<const BubbleContext> context, bool call,
             QWidget* parent = nullptr);

  bool missed() const { return missed_; }
  BubbleText* text() const { return text_; }
  GlyphIcon* icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChatMessage message_;
  std::shared_ptr<const BubbleContext> context_;
  bool missed_ = false;
  BubbleText* text_;
  GlyphIcon* icon_ = nullptr;
  BubbleText* time_ = nullptr;
};

}  // namespace mirelvoss
