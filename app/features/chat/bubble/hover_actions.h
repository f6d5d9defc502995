#pragma once
// The buttons beside a hovered bubble: reply (for messages one can reply to) and the menu.

#include <memory>

#include <QAbstractButton>
#include <QWidget>

#include "app/features/chat/bubble/bubble_context.h"

namespace mirelvoss {

// Reply is offered for anything but call and system lines and held messages.
bool canReply(const MessageDto& message);

// A round flat button that draws its glyph in the surface's muted colour.
class HoverButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Glyph { reply, more };
  explicit HoverButton(Glyph glyph, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
};

class HoverActions : public QWidget {
  Q_OBJECT

 public:
  HoverActions(const ChatMessage& message, std::shared_ptr<const BubbleContext> context,
               QWidget* parent = nullptr);
};

}  // namespace mirelvoss
