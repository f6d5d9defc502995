/*
 * Draws three fixed stickers as round PNG pictures and answers requests for them. One colour table
 * decides which ids exist: both the lookup that describes a sticker and the route that serves it
 * check there first, so drawing begins only for a known id. A finished picture stays in memory for
 * the life of the process, and a mutex guards that store.
 */
#include "localservice/stickers.h"

#include <map>
#include <mutex>

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace mirelvoss::localservice {

namespace {

constexpr int kSide = 160;

const std::map<std::string, QColor>& colours() {
  static const std::map<std::string, QColor> known = {{"wave", QColor(0x3d, 0x8b, 0xfd)},
                                                      {"heart", QColor(0xe5, 0x3e, 0x5a)},
                                                      {"star", QColor(0xf2, 0xb1, 0x2c)}};
  return known;
}

// A round picture on a see-through ground, drawn once per sticker.
QByteArray pngOf(const std::string& id) {
  static std::mutex mutex;
  static std::map<std::string, QByteArray> drawn;
  std::lock_guard lock(mutex);
  // The reference points into the map, so what the buffer writes below is also what later calls
  // find.
  QByteArray& png = drawn[id];
  if (png.isEmpty()) {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // at() throws for an unknown id, so callers must check colours() first.
    painter.setBrush(colours().at(id));
    painter.drawEllipse(8, 8, kSide - 16, kSide - 16);
    painter.setBrush(Qt::white);
    painter.drawEllipse(kSide / 2 - 20, kSide / 2 - 20, 40, 40);
    // Painting has to end before the image is encoded.
    painter.end();
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  return png;
}

}  // namespace

std::optional<ReadyStickerDto> readySticker(const std::string& id) {
  if (!colours().contains(id)) return std::nullopt;
  return ReadyStickerDto{.id = id, .url = "/ready/" + id + ".png", .width = kSide, .height = kSide};
}

HttpResponse serveReadySticker(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD")
    return HttpResponse::error(405, "method_not_allowed");
  const QString name = request.segments.size() == 2 ? request.segments[1] : QString();
  if (!name.endsWith(QLatin1String(".png"))) return HttpResponse::error(404, "not_found");
  const std::string id = name.chopped(4).toStdString();
  if (!colours().contains(id)) return HttpResponse::error(404, "not_found");
  HttpResponse response;
  response.contentType = "image/png";
  response.body = pngOf(id);
  response.headers.emplaceBack("Cache-Control", "public, max-age=86400");
  if (request.method == "HEAD") {
    // The length is taken before the body is emptied, so HEAD reports the size GET would send.
    response.length = response.body.size();
    response.body.clear();
  }
  return response;
}

}  // namespace mirelvoss::localservice
