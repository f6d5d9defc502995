#pragma once
// Around the signed-in application, inside the legal notices: shows the child. The call bar,
// ringing and the call dialogs come with the call screens.

#include <QWidget>

namespace mirelvoss {

class CallLayer : public QWidget {
  Q_OBJECT

 public:
  explicit CallLayer(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace mirelvoss
