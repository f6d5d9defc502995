#pragma once
// Files to send, written into a test's temporary folder.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirelvoss::test {

inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// An opaque picture, red on the left half and blue on the right, encoded as format.
inline QByteArray pictureBytes(
    QSize size, const char* format,
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone,
    int oneAlpha = 255) {
  QImage image(size, QImage::Format_RGBA8888);
  image.fill(Qt::blue);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width() / 2; ++x) image.setPixelColor(x, y, Qt::red);
  }
  if (oneAlpha != 255) image.setPixelColor(0, 0, QColor(255, 0, 0, oneAlpha));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setTransformation(turn);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes;
}

}  // namespace mirelvoss::test
