/*
 * Arranges the contents of a bubble and places the bubble next to its hover buttons. In MetaFlow
 * the size hint, the height for a width and the final geometry all rest on arrange, so measuring
 * and placing agree; at keeps one result until another width is asked for or invalidate drops it.
 * HoverFrame works apart from that: it remembers the bubble's rectangle in the parent's
 * coordinates, and replace derives the frame, its children and the mask from it whenever the
 * rectangle, the side or the buttons change.
 */
#include "app/features/chat/bubble/bubble_layout.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRegion>

#include "app/core/theme/theme_scope.h"

namespace mirelvoss {
namespace {

// The size an item takes when it may be at most maxWidth wide: its preferred width, never
// more, and the height it needs at that width. Hidden items take no room.
QSize fitItem(QLayoutItem* item, int maxWidth) {
  if (item == nullptr || item->isEmpty()) return {0, 0};
  const QSize hint = item->sizeHint();
  // The inner max matters because clamp is undefined when its upper bound is below its lower one.
  const int width = std::clamp(hint.width(), 0, std::max(maxWidth, 0));
  const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height();
  return {width, std::max(height, 0)};
}

int heightAt(QLayoutItem* item, int width) {
  if (item->isEmpty()) return 0;
  return std::max(
      item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height(), 0);
}

}  // namespace

// QFontInfo gives a pixel size even for a font set in points. An application font of 18 over a
// base of 15 gives 1.2; a size that is not positive gives 1.0.
double textScale(const QWidget* context) {
  const double base = lookOf(context).textSize;
  const double app = QFontInfo(QGuiApplication::font()).pixelSize();
  return base > 0 && app > 0 ? app / base : 1.0;
}

// A width of 304 becomes 364.8 at scale 1.2, stays 304 at 0.8 and stops at 456 from 1.5 on.
double remWidth(double scale, double width) {
  return width * std::clamp(scale, 1.0, 1.5);
}

double remWidth(const QWidget* context, double width) {
  return remWidth(textScale(context), width);
}

QRectF MetaLine::lastLineAt(int width) const {
  const QSize hint = sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize());
  return QRectF(0, 0, width, hasHeightForWidth() ? heightForWidth(width) : hint.height());
}

MetaFlow::MetaFlow(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
  // The bubble's size is decided by its row from the arrangement, never pinned by Qt.
  setSizeConstraint(QLayout::SetNoConstraint);
}

// Deleting a widget item leaves its widget alone; the widgets belong to their parent widget.
MetaFlow::~MetaFlow() {
  for (const Piece& piece : pieces_) delete piece.item;
  delete meta_;
}

void MetaFlow::addPiece(QWidget* piece, bool fill) {
  addChildWidget(piece);
  pieces_.push_back({new QWidgetItemV2(piece), fill});
  invalidate();
}

// Unlike takeAll, this deletes the old widget too, and before its item, since the widget is
// reached through the item.
void MetaFlow::setMeta(QWidget* meta) {
  if (meta_ != nullptr) {
    delete meta_->widget();
    delete meta_;
    meta_ = nullptr;
  }
  if (meta != nullptr) {
    addChildWidget(meta);
    meta_ = new QWidgetItemV2(meta);
  }
  invalidate();
}

void MetaFlow::takeAll() {
  for (const Piece& piece : pieces_) delete piece.item;
  pieces_.clear();
  delete meta_;
  meta_ = nullptr;
  invalidate();
}

void MetaFlow::setInlineMeta(bool inlineMeta) {
  if (inlineMeta_ == inlineMeta) return;
  inlineMeta_ = inlineMeta;
  invalidate();
}

void MetaFlow::setFlowDirection(Qt::LayoutDirection direction) {
  if (direction_ == direction) return;
  direction_ = direction;
  invalidate();
}

// Works in two passes. The first sizes the pieces and the meta to settle the flow's width; the
// second stacks the pieces at that width, stretching the fill ones, which is not possible before
// the width is known.
FlowArrangement MetaFlow::arrange(int maxWidth) const {
  FlowArrangement out;
  maxWidth = std::max(maxWidth, 0);
  const bool rtl = direction_ == Qt::RightToLeft;

  std::vector<QSize> sizes;
  sizes.reserve(pieces_.size());
  double width = 0;
  int carrier = -1;  // the last piece with a height: empty notes at the end are passed over
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    sizes.push_back(fitItem(pieces_[i].item, maxWidth));
    width = std::max(width, double(sizes.back().width()));
    if (sizes.back().height() > 0) carrier = int(i);
  }
  const QSize meta = fitItem(meta_, maxWidth);

  const MetaLine* marker = inlineMeta_ && carrier >= 0
                               ? qobject_cast<const MetaLine*>(pieces_[carrier].item->widget())
                               : nullptr;
  QRectF line;
  if (marker != nullptr) {
    line = marker->lastLineAt(sizes[carrier].width());
    // How far from the flow's start the text ends. Right-to-left text starts at the right edge, so
    // a line from 40 to 200 in a piece 200 wide ends 160 in.
    const double end = rtl ? sizes[carrier].width() - line.left() : line.right();
    // Text ending at 180 and a meta 50 wide need 240 with the gap: inline at a maxWidth of 240,
    // below at 239.
    out.metaInline = end + kMetaGap + meta.width() <= maxWidth + kTolerance;
    width = std::max(width, out.metaInline ? end + kMetaGap + meta.width() : meta.width());
  } else {
    width = std::max(width, double(meta.width()));
  }
  // Rounded up so that fractional text widths keep their room, but not for an excess within the
  // tolerance: 120.3 gives 121 and 120.005 gives 120.
  const int flowWidth = std::min(int(std::ceil(width - kTolerance)), maxWidth);

  int y = 0;
  int carrierTop = 0;
  bool carrierMoved = false;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    QSize size = sizes[i];
    // Pieces without a height are skipped, so an empty one does not gain a row by being stretched.
    if (pieces_[i].fill && size.height() > 0 && size.width() != flowWidth) {
      size = QSize(flowWidth, heightAt(pieces_[i].item, flowWidth));
      carrierMoved = carrierMoved || int(i) == carrier;
    }
    out.pieces.emplace_back(rtl ? flowWidth - size.width() : 0, y, size.width(), size.height());
    if (int(i) == carrier) carrierTop = y;
    y += size.height();
  }

  int height = y;
  if (meta_ != nullptr && !meta_->isEmpty()) {
    int metaTop;
    if (out.metaInline) {
      // Stretching may have wrapped the carrier's text differently, so its last line is measured
      // again at the new width.
      if (carrierMoved) line = marker->lastLineAt(out.pieces[carrier].width());
      // Lines up the bottoms of the meta and the text line: a carrier at 20, a line ending 38 into
      // it and a meta 14 high give 44. A meta too tall for that starts at 0 and may raise the
      // flow's height.
      metaTop = std::max(0, carrierTop + int(std::lround(line.bottom())) - meta.height());
      height = std::max(y, metaTop + meta.height());
    } else {
      metaTop = y > 0 ? y + kBelowGap : 0;
      height = metaTop + meta.height();
    }
    out.meta = QRect(rtl ? 0 : flowWidth - meta.width(), metaTop, meta.width(), meta.height());
  } else {
    // An absent or hidden meta has no width and can pass the fit test above, so the flag is
    // cleared here.
    out.metaInline = false;
  }
  out.size = QSize(flowWidth, height);
  return out;
}

// The reference points at the cache, which a call with another width overwrites; copy the result
// to keep it, as setGeometry does.
const FlowArrangement& MetaFlow::at(int maxWidth) const {
  if (cachedWidth_ != maxWidth) {
    cache_ = arrange(maxWidth);
    cachedWidth_ = maxWidth;
  }
  return cache_;
}

// The flow takes ownership of the item, and a piece added this way is not stretched.
void MetaFlow::addItem(QLayoutItem* item) {
  pieces_.push_back({item, false});
  invalidate();
}

int MetaFlow::count() const {
  return int(pieces_.size()) + (meta_ != nullptr ? 1 : 0);
}

// The meta is numbered right after the last piece. Past the end the answer is null, which Qt's
// layout loops rely on to stop.
QLayoutItem* MetaFlow::itemAt(int index) const {
  if (index >= 0 && index < int(pieces_.size())) return pieces_[index].item;
  if (index == int(pieces_.size())) return meta_;
  return nullptr;
}

// Ownership passes to the caller. Taking a piece moves the later indexes, the meta's included,
// down by one.
QLayoutItem* MetaFlow::takeAt(int index) {
  QLayoutItem* taken = nullptr;
  if (index >= 0 && index < int(pieces_.size())) {
    taken = pieces_[index].item;
    pieces_.erase(pieces_.begin() + index);
  } else if (index == int(pieces_.size()) && meta_ != nullptr) {
    taken = meta_;
    meta_ = nullptr;
  }
  if (taken != nullptr) invalidate();
  return taken;
}

// Calls arrange directly, so this very large width does not push out the result that at keeps.
QSize MetaFlow::sizeHint() const {
  const QMargins m = contentsMargins();
  // The width the flow takes with room to spare is the one it prefers.
  return arrange(QWIDGETSIZE_MAX / 2).size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The height holds just the margins, because the real height depends on the width and comes from
// heightForWidth.
QSize MetaFlow::minimumSize() const {
  int width = 0;
  for (const Piece& piece : pieces_) width = std::max(width, piece.item->minimumSize().width());
  if (meta_ != nullptr) width = std::max(width, meta_->minimumSize().width());
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), m.top() + m.bottom()};
}

int MetaFlow::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return at(width - m.left() - m.right()).size.height() + m.top() + m.bottom();
}

void MetaFlow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  applied_ = at(inner.width());
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    pieces_[i].item->setGeometry(applied_.pieces[i].translated(inner.topLeft()));
  }
  if (meta_ != nullptr) meta_->setGeometry(applied_.meta.translated(inner.topLeft()));
}

// Whatever changes the flow's contents or settings has to come through here, or at would return an
// old arrangement for an unchanged width.
void MetaFlow::invalidate() {
  cachedWidth_ = -1;
  QLayout::invalidate();
}

HoverFrame::HoverFrame(QWidget* bubble, bool mine, QWidget* parent)
    : QWidget(parent), bubble_(bubble), mine_(mine) {
  bubble_->setParent(this);
}

void HoverFrame::setButtons(QWidget* buttons) {
  if (buttons_ == buttons) return;
  if (buttons_ != nullptr) {
    // The buttons may be the ones whose click led here.
    buttons_->hide();
    buttons_->deleteLater();
  }
  buttons_ = buttons;
  if (buttons_ != nullptr) {
    buttons_->setParent(this);
    // Changing a widget's parent hides it, so it has to be shown again, and before replace, which
    // gives hidden buttons no room.
    buttons_->show();
  }
  replace();
}

void HoverFrame::setMine(bool mine) {
  if (mine_ == mine) return;
  mine_ = mine;
  replace();
}

void HoverFrame::place(const QRect& bubbleRect) {
  bubbleRect_ = bubbleRect;
  replace();
}

bool HoverFrame::buttonsOnLeft() const {
  return mine_ != (layoutDirection() == Qt::RightToLeft);
}

QRect HoverFrame::buttonsRect() const {
  if (buttons_ == nullptr || buttons_->isHidden()) return {};
  const QSize size =
      buttons_->sizeHint().expandedTo(buttons_->minimumSize()).boundedTo(buttons_->maximumSize());
  // QRect's right() is the last column inside, hence the + 1. The buttons touch the bubble,
  // leaving no gap for the pointer to fall through.
  const int x = buttonsOnLeft() ? bubbleRect_.left() - size.width() : bubbleRect_.right() + 1;
  const int y = bubbleRect_.top() + (bubbleRect_.height() - size.height()) / 2;
  return {QPoint(x, y), size};
}

// With the bubble at x 100 and buttons 60 wide on its left, the frame starts at 40 and the bubble
// sits at 60 inside it.
void HoverFrame::replace() {
  const QRect buttons = buttonsRect();
  const QRect bounds = buttons.isEmpty() ? bubbleRect_ : bubbleRect_.united(buttons);
  setGeometry(bounds);
  const QPoint origin = bounds.topLeft();
  bubble_->setGeometry(bubbleRect_.translated(-origin));
  if (buttons.isEmpty()) {
    // A mask left from earlier buttons would go on clipping the bubble.
    clearMask();
    return;
  }
  buttons_->setGeometry(buttons.translated(-origin));
  setMask(QRegion(bubbleRect_.translated(-origin)) + QRegion(buttons.translated(-origin)));
}

void HoverFrame::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (onEnter) onEnter();
}

void HoverFrame::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onExit) onExit();
}

bool HoverFrame::event(QEvent* event) {
  // The side of the buttons depends on the layout direction, so they are placed again when it
  // changes.
  if (event->type() == QEvent::LayoutDirectionChange) replace();
  return QWidget::event(event);
}

}  // namespace mirelvoss

#include "moc_bubble_layout.cpp"
