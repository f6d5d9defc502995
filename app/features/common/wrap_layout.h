#pragma once
// A layout that puts its items side by side and wraps them onto further lines, starting at
// the leading edge of the layout's direction (the right in right-to-left). Items keep their
// size hints; each line is as high as its highest item, with items centred on it.

#include <QLayout>
#include <QList>

namespace mirelvoss {

class WrapLayout : public QLayout {
 public:
  WrapLayout(QWidget* parent, int spacingX, int spacingY);
  ~WrapLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int spacingX_;
  int spacingY_;
};

}  // namespace mirelvoss
