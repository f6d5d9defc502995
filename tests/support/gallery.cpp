/*
 * Renders a widget into a PNG below the temporary folder; an empty picture or failed write is
 * recorded as a non-fatal failure, so the calling test carries on.
 */
#include "tests/support/gallery.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace mirelvoss::test {

void saveShot(QWidget& widget, const char* folder, const QString& name) {
  const QImage image = widget.grab().toImage();
  if (image.isNull()) {
    ADD_FAILURE() << "nothing rendered for " << name.toStdString();
    return;
  }
  const QString dir = QDir::temp().filePath(QString::fromLatin1(folder));
  QDir().mkpath(dir);
  const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
  EXPECT_TRUE(image.save(file)) << file.toStdString();
}

}  // namespace mirelvoss::test
