#pragma once
// The call screens' line icons (also the microphone-off dialogs'), drawn with the painter so
// they scale with their button and take any colour:
// paintCallIcon(painter, CallIcon::mic, rect, Qt::white).

#include <QColor>
#include <QRectF>

class QPainter;

namespace mirelvoss {

enum class CallIcon {
  mic,
  micOff,
  camera,
  cameraOff,
  translate,
  chat,
  hangUp,
  phone,
  down,
  devices,
  network,
  person,
  flip,
};

void paintCallIcon(QPainter& painter, CallIcon icon, const QRectF& box, const QColor& colour);

}  // namespace mirelvoss
