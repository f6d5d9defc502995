#pragma once
// The reactions under a message in a fully rounded pill: one emoji and "2" when both people
// chose the same, else theirs, then mine. The pill is a line piece: the time can sit beside it.

#include <QString>

#include "app/features/chat/bubble/bubble_text.h"
#include "app/gen/protocol.h"

namespace mirelvoss {

// What the pill says; empty when nobody reacted.
QString reactionText(const MessageDtoReaction& reaction);

class BubbleReactions : public MetaLine {
  Q_OBJECT

 public:
  explicit BubbleReactions(QWidget* parent = nullptr);
  void setReaction(const MessageDtoReaction& reaction);
  QString text() const { return text_->text(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BubbleText* text_;
};

}  // namespace mirelvoss
