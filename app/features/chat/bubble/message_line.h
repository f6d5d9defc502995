#pragma once
// One row of a chat's thread. A call record or system message is a centred line; any other
// message a bubble on its sender's side, with its corners and tail set by grouping, the hover
// buttons beside it, its pointer gestures, and a watch that marks an incoming translation
// overdue 10 seconds after the message was written (or edited), on the store's clock.
//
//   auto* row = new MessageLine(message, context, sameAsPrevious, sameAsNext, highlighted);
//   layout->addWidget(row);                          // its height follows its width
//   row->set(updated, context, sameAsPrevious, sameAsNext, false);   // the thread changed

#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/bubble/bubble_shape.h"
#include "app/features/chat/bubble/message_body.h"

namespace mirelvoss {

class BubbleGestures;
class CenterLine;
class HoverFrame;
class MetaFlow;

class MessageLine : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { empty, call, system, bubble };

  MessageLine(ChatMessage message, std::shared_ptr<const BubbleContext> context,
              bool sameAsPrevious, bool sameAsNext, bool highlighted, QWidget* parent = nullptr);
  ~MessageLine() override;

  // Updated for the message as it is now: the bubble keeps every piece whose inputs did not
  // change (a playing GIF plays on through a tick or a reaction); the hover, the retry note's
  // lock and the overdue watch carry over (the watch restarts only for a new time stamp).
  void set(ChatMessage message, std::shared_ptr<const BubbleContext> context, bool sameAsPrevious,
           bool sameAsNext, bool highlighted);

  const ChatMessage& message() const { return message_; }
  Kind kind() const { return kind_; }
  bool mine() const;
  bool stale() const { return stale_; }
  bool hovered() const { return hover_; }
  // The area that takes the gestures ("bubble-<key>"): the bubble or the centred line.
  QWidget* gestureArea() const;
  // The bubble in the row's coordinates (empty for lines).
  QRect bubbleRect() const { return bubbleRect_; }
  const BubbleShape& shape() const { return shape_; }
  bool bare() const { return bare_; }
  MetaFlow* flow() const { return flow_; }
  HoverFrame* frame() const { return frame_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Placement {
    QRect bubble;  // or the centred line
    int height = 0;
  };
  // What the bubble itself is made with; pieces are updated inside it only while it stays.
  struct BoxStyle {
    bool mine = false;
    BubbleLook look = BubbleLook::plain;
    bool bare = false;
    QColor ink;
    QColor fill;
    double textSize = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QMargins padding;
    friend bool operator==(const BoxStyle&, const BoxStyle&) = default;
  };

  // fresh: a new bubble even when the old one would do (a new look or direction).
  void build(bool fresh);
  void rebuild() { build(true); }
  void tearDown();
  void makeBox(const BoxStyle& style);
  void checkOverdue();
  void showButtons();
  Placement placementAt(int width) const;
  void place();

  ChatMessage message_;
  std::shared_ptr<const BubbleContext> context_;
  bool sameAsPrevious_;
  bool sameAsNext_;
  bool highlighted_;

  Kind kind_ = Kind::empty;
  bool hover_ = false;
  bool stale_ = false;
  std::optional<std::string> watched_;  // the time stamp the overdue watch runs for
  TimerHandle overdue_;

  BubbleShape shape_;
  BubbleLook look_ = BubbleLook::plain;
  bool bare_ = false;
  QColor fill_;
  QRect bubbleRect_;
  BoxStyle boxStyle_;
  QPointer<QWidget> box_;
  MetaFlow* flow_ = nullptr;
  HoverFrame* frame_ = nullptr;
  BubbleGestures* gestures_ = nullptr;
  CenterLine* line_ = nullptr;
  BodyPieces pieces_;
};

}  // namespace mirelvoss
