#pragma once
// Pictures of screens for a look, saved under the temporary folder:
//
//   test::saveShot(host, test::kGallery, QStringLiteral("composer-ar-night"));
//
// Gallery tests check only that a widget renders; the pictures are for people to look at.

#include <QString>
#include <QWidget>

namespace mirelvoss::test {

// Single widgets and small compositions.
inline constexpr char kGallery[] = "mirelvoss-gallery";
// Whole screens of the program.
inline constexpr char kScreens[] = "mirelvoss-screens";

// Grabs the widget and writes <folder>/<name>.png; fails the running test when the widget
// renders nothing or the file cannot be written.
void saveShot(QWidget& widget, const char* folder, const QString& name);

}  // namespace mirelvoss::test
