/*
 * Makes each sample from nothing and names how it is to be sent. writeSample takes the file name
 * from sampleInfo, picks one way of making the bytes (an encoded gradient, an EXIF segment spliced
 * into a JPEG, a PDF built as text, or the av helpers for clips and tones) and hands back a path
 * only when the whole file was written. Nothing is shared between calls, so the same sample in the
 * same folder goes to the same path again.
 */
#include "localservice/media_samples.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "localservice/av_media.h"

namespace mirelvoss::localservice {

namespace {

// Red grows with x and green with y, so a turned or mirrored copy can be told from the original.
// With alpha, the right half gets alpha 96 and the left stays opaque: at width 64 the change comes
// at x = 32.
QImage gradient(int width, int height, bool alpha) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int a = alpha && x >= width / 2 ? 96 : 255;
      image.setPixel(x, y, qRgba(255 * x / width, 255 * y / height, 160, a));
    }
  }
  return image;
}

// False also when Qt has no writer for the format, as with WEBP where its image plugin is not
// installed.
bool saveImage(const QImage& image, const QString& path, const char* format) {
  return image.save(path, format, 85);
}

// A JPEG whose EXIF says to turn it a quarter clockwise (orientation 6): a bare APP1 segment
// with one IFD entry, put right after the start-of-image marker.
bool saveJpegExif6(const QString& path) {
  // Encoded in memory first, because the EXIF segment has to go between bytes the encoder writes
  // in one go.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // The insert below counts on the two-byte start marker, so output that does not begin with it is
  // a failure.
  if (!gradient(80, 40, false).save(&buffer, "JPEG", 85) || !jpeg.startsWith("\xFF\xD8"))
    return false;
  // The segment length counts itself but not the marker: 2 + 6 for "Exif" + 26 of TIFF (8 header,
  // 2 count, 12 entry, 4 next) = 34, or 0x22. Change the entry and this length must follow.
  static const unsigned char app1[] = {
      0xFF, 0xE1, 0x00, 0x22,                          // APP1, 34 bytes
      'E',  'x',  'i',  'f',  0x00, 0x00,              // "Exif"
      'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // big-endian TIFF, IFD at 8
      0x00, 0x01,                                      // one entry:
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,  // orientation, SHORT, 1 value
      0x00, 0x06, 0x00, 0x00,                          // 6
      0x00, 0x00, 0x00, 0x00};                         // no next IFD
  jpeg.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

// One empty page of A7, with its cross-reference table.
bool savePdf(const QString& path) {
  const QByteArray objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 210 298] >>",
  };
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (int i = 0; i < 3; ++i) {
    // Taken before the object is appended, so it is the byte where "N 0 obj" starts; the first is
    // 9, the length of the header line.
    offsets.append(pdf.size());
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  // Four entries: the free head, then objects 1 to 3. Each must be exactly 20 bytes, which is why
  // offsets are padded to ten digits and a space stands before the newline.
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (qsizetype offset : offsets)
    pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size();
}

}  // namespace

SampleInfo sampleInfo(Sample sample) {
  switch (sample) {
    case Sample::jpeg:
      return {"photo.jpg", "image/jpeg", "photo"};
    case Sample::pngAlpha:
      return {"alpha.png", "image/png", "photo"};
    case Sample::webp:
      return {"photo.webp", "image/webp", "photo"};
    case Sample::jpegExif6:
      return {"turned.jpg", "image/jpeg", "photo"};
    case Sample::mp4:
      return {"clip.mp4", "video/mp4", "video"};
    case Sample::webm:
      return {"clip.webm", "video/webm", "video"};
    case Sample::gif:
      return {"moving.gif", "image/gif", "gif"};
    case Sample::pdf:
      return {"page.pdf", "application/pdf", "file"};
    case Sample::m4a:
      return {"voice.m4a", "audio/mp4", "voice"};
    case Sample::mp3:
      return {"tone.mp3", "audio/mpeg", "voice"};
  }
  // Reached only by a value outside the enum, since each named sample returns above.
  return {"sample", "application/octet-stream", "file"};
}

std::optional<QString> writeSample(Sample sample, const QString& folder) {
  const QString path = QDir(folder).filePath(QString::fromLatin1(sampleInfo(sample).fileName));
  bool ok = false;
  switch (sample) {
    case Sample::jpeg:
      ok = saveImage(gradient(96, 64, false), path, "JPEG");
      break;
    case Sample::pngAlpha:
      ok = saveImage(gradient(64, 64, true), path, "PNG");
      break;
    case Sample::webp:
      ok = saveImage(gradient(64, 48, false), path, "WEBP");
      break;
    case Sample::jpegExif6:
      ok = saveJpegExif6(path);
      break;
    case Sample::mp4:
      ok = av::writeClip(
          path,
          {.container = "mp4", .videoCodec = "libx264", .audioCodec = "aac", .audioMs = 1000});
      break;
    case Sample::webm:
      ok = av::writeClip(path, {.container = "webm", .videoCodec = "libvpx"});
      break;
    case Sample::gif:
      ok = av::writeClip(path, {.container = "gif",
                                .videoCodec = "gif",
                                .width = 64,
                                .height = 48,
                                .fps = 5,
                                .frames = 6});
      break;
    case Sample::pdf:
      ok = savePdf(path);
      break;
    case Sample::m4a:
      // "ipod" is FFmpeg's name for its M4A muxer; no video codec is given, so the clip is sound
      // only.
      ok = av::writeClip(path, {.container = "ipod", .audioCodec = "aac", .audioMs = 1500});
      break;
    case Sample::mp3:
      ok = av::writeTone(path, 1000, 330);
      break;
  }
  if (!ok) {
    // A failed write can leave part of a file behind, which must not be taken for a sample later.
    QFile::remove(path);
    return std::nullopt;
  }
  return path;
}

}  // namespace mirelvoss::localservice
