#pragma once
// Around the whole application: shows the child. The update check, which puts the
// update-required screen in its place when an update is mandatory, comes with the update
// screens.

#include <QWidget>

namespace mirelvoss {

class UpdateGate : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateGate(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace mirelvoss
