#include "app/features/call/call_layer.h"

#include <QVBoxLayout>

namespace mirelvoss {

CallLayer::CallLayer(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("call-layer");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

}  // namespace mirelvoss

#include "moc_call_layer.cpp"
