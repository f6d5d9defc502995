#pragma once
// A card of the surface's panel colour with round corners, repainted when the look changes:
// the ground of dialogs, menus and grouped rows.
//
//   auto* card = new PanelCard("group-card", kCardRadius);
//   auto* column = new QVBoxLayout(card);

#include <QWidget>

namespace mirelvoss {

class PanelCard : public QWidget {
 public:
  PanelCard(const char* objectName, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
};

}  // namespace mirelvoss
