#pragma once
// The reactions under a message in a fully rounded pill: one emoji and "2" when both people
// chose the same, else theirs, then mine. The pill is a line piece: the time can sit beside it.

#include <QString>

#include "app/features/chat/bubble/bubble_text.h"
#include "app/gen/protocol.h"

namespace mirelvoss {

// What the pill says: the emoji, and "2" when both chose the same one.
struct ReactionText {
  QString emoji;
  QString count;
  QString joined() const { return emoji + count; }
};
ReactionText reactionText(const MessageDtoReaction& reaction);

class BubbleReactions : public MetaLine {
  Q_OBJECT

 public:
  explicit BubbleReactions(QWidget* parent = nullptr);
  void setReaction(const MessageDtoReaction& reaction);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BubbleText* emoji_;
  BubbleText* count_;
};

}  // namespace mirelvoss
