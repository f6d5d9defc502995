#include "app/features/update/update_gate.h"

#include <QVBoxLayout>

namespace mirelvoss {

UpdateGate::UpdateGate(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("update-gate");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

}  // namespace mirelvoss

#include "moc_update_gate.cpp"
