#include "app/app.h"

#include <QPalette>

namespace mirelvoss {

namespace {
// The night surface until the theme module supplies the look.
constexpr QRgb kNightBackground = 0xff0e1116;
}  // namespace

MirelvossApp::MirelvossApp(QWidget* parent) : QWidget(parent) {
  setObjectName("mirelvoss-app");
  setWindowTitle(QString::fromLatin1(kTitle));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(kNightBackground));
  setPalette(palette);
  setAutoFillBackground(true);
}

}  // namespace mirelvoss
