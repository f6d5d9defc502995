#pragma once
// The shape of a message bubble.
//
// MetaFlow stacks a bubble's pieces from the top and puts the meta (time and ticks, its last
// item) at the end of the last line of text when it fits there, else on a row of its own 3
// below. MetaLine is a piece whose last line of text may carry the meta; every other piece
// only stacks. HoverFrame holds the bubble and its hover buttons: the buttons sit outside the
// bubble, on the side towards the middle of the thread, and still count as inside, so moving
// the pointer onto them does not leave the frame. remWidth grows design widths with the
// user's text size.
//
//   auto* flow = new MetaFlow(bubble);             // the bubble's own layout
//   flow->setFlowDirection(Qt::RightToLeft);
//   flow->addPiece(quote, /*fill=*/true);          // stretched to the bubble's width
//   flow->addPiece(text);                          // a MetaLine: may carry the meta
//   flow->setMeta(meta);
//   QSize size = flow->arrange(maxWidth).size;     // what the bubble takes at most that wide

#include <functional>
#include <vector>

#include <QLayout>
#include <QRectF>
#include <QWidget>

namespace mirelvoss {

// The factor the user's text size gives design widths: the application font's size over the
// look's base text size.
double textScale(const QWidget* context);
// width x scale, the scale clamped to 1.0 .. 1.5: never narrower, at most half as wide again.
double remWidth(double scale, double width);
double remWidth(const QWidget* context, double width);

// A piece whose last line of text may carry the meta.
class MetaLine : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // The rectangle of the last line of text when laid out that wide, in the piece's own
  // coordinates. By default the whole box.
  virtual QRectF lastLineAt(int width) const;
};

// Where a MetaFlow puts its pieces and its meta, in its own coordinates.
struct FlowArrangement {
  QSize size;
  std::vector<QRect> pieces;  // in the order of the pieces
  QRect meta;
  bool metaInline = false;
};

class MetaFlow : public QLayout {
 public:
  static constexpr double kMetaGap = 10;  // between the last line's end and the meta
  static constexpr int kBelowGap = 3;     // between the pieces and a meta on its own row
  static constexpr double kTolerance = 0.01;

  explicit MetaFlow(QWidget* parent = nullptr);
  ~MetaFlow() override;

  // A piece laid out at its own width, or, with fill, stretched to the flow's width once the
  // other pieces and the meta have decided it.
  void addPiece(QWidget* piece, bool fill = false);
  // The time and ticks; replaces (and deletes) the previous meta.
  void setMeta(QWidget* meta);
  // Takes every piece and the meta out of the flow; their widgets stay with the bubble.
  void takeAll();
  // Whether the meta may sit on the last line of text (off for big emoji and bare bubbles).
  void setInlineMeta(bool inlineMeta);
  // The direction the flow runs in: pieces at its start, the meta at its end.
  void setFlowDirection(Qt::LayoutDirection direction);
  Qt::LayoutDirection flowDirection() const { return direction_; }

  // The arrangement at most maxWidth wide (margins not counted); at() keeps the last one.
  FlowArrangement arrange(int maxWidth) const;
  const FlowArrangement& at(int maxWidth) const;
  // The last arrangement that setGeometry applied.
  const FlowArrangement& applied() const { return applied_; }

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  struct Piece {
    QLayoutItem* item;
    bool fill;
  };

  std::vector<Piece> pieces_;
  QLayoutItem* meta_ = nullptr;
  bool inlineMeta_ = true;
  Qt::LayoutDirection direction_ = Qt::LeftToRight;
  FlowArrangement applied_;
  mutable int cachedWidth_ = -1;
  mutable FlowArrangement cache_;
};

// The bubble and, while shown, its hover buttons beside it. The frame's own area is the
// bubble and the buttons together (nothing else of their bounding box), so the pointer can
// move from one to the other without leaving.
class HoverFrame : public QWidget {
  Q_OBJECT

 public:
  // bubble: a widget the frame takes as its child.
  HoverFrame(QWidget* bubble, bool mine, QWidget* parent = nullptr);

  // The hover buttons, taken as a child, or null for none; replaces the previous ones.
  void setButtons(QWidget* buttons);
  QWidget* buttons() const { return buttons_; }
  QWidget* bubble() const { return bubble_; }
  void setMine(bool mine);

  // Places the bubble at rect (in the parent's coordinates) and the buttons beside it.
  void place(const QRect& bubbleRect);
  // Where the buttons are in the parent's coordinates; empty without buttons.
  QRect buttonsRect() const;
  // True when the buttons go on the left of the bubble: mine in a left-to-right surrounding,
  // or theirs in a right-to-left one.
  bool buttonsOnLeft() const;

  std::function<void()> onEnter;
  std::function<void()> onExit;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void replace();

  QWidget* bubble_;
  QWidget* buttons_ = nullptr;
  bool mine_;
  QRect bubbleRect_;
};

}  // namespace mirelvoss
