#pragma once
// The round back arrow of page top bars, drawn so it needs no icon theme; it points to the
// start side of the layout.

#include <QToolButton>

namespace mirelvoss {

class BackButton : public QToolButton {
  Q_OBJECT

 public:
  BackButton(const QString& key, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace mirelvoss
