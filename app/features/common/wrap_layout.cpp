/*
 * Flows items into lines, with one routine doing the arithmetic both for Qt's height-for-width
 * question and for the real placement, so the two agree. A first pass splits the items into lines
 * by width; a second finds each line's height and, when asked, sets the geometry. The layout owns
 * its items until takeAt gives them up.
 */
#include "app/features/common/wrap_layout.h"

#include <QWidget>

namespace mirelvoss {

WrapLayout::WrapLayout(QWidget* parent, int spacingX, int spacingY)
    : QLayout(parent), spacingX_(spacingX), spacingY_(spacingY) {
  setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
  items_.append(item);
}

QLayoutItem* WrapLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize WrapLayout::sizeHint() const {
  int w = 0;
  int h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    w += item->sizeHint().width() + (w > 0 ? spacingX_ : 0);
    h = std::max(h, item->sizeHint().height());
  }
  return {w, h};
}

QSize WrapLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int WrapLayout::arrange(const QRect& rect, bool apply) const {
  const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
  struct Placed {
    QLayoutItem* item;
    int x;
    QSize size;
  };
  QList<QList<Placed>> lines(1);
  int x = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
    // An item at the start of a line does not wrap, as boundedTo already keeps it within the
    // width. At width 100 and spacingX 8, items of 50 and 40 end at 98 and share a line; a third
    // of 30 would start at 106 and wraps.
    if (x > 0 && x + size.width() > rect.width()) {
      lines.append(QList<Placed>());
      x = 0;
    }
    lines.last().append({item, x, size});
    x += size.width() + spacingX_;
  }
  int y = rect.y();
  for (const QList<Placed>& line : lines) {
    int height = 0;
    for (const Placed& p : line) height = std::max(height, p.size.height());
    if (apply) {
      for (const Placed& p : line) {
        const int left = rtl ? rect.right() + 1 - p.x - p.size.width() : rect.x() + p.x;
        p.item->setGeometry(QRect(QPoint(left, y + (height - p.size.height()) / 2), p.size));
      }
    }
    y += height + (line.isEmpty() ? 0 : spacingY_);
  }
  // Takes back the gap after the last line; with no items y has not moved, and max turns -spacingY
  // into 0.
  return std::max(0, y - rect.y() - spacingY_);
}

}  // namespace mirelvoss
