/*
 * Holds at most one update offer and answers requests for its manifest and installer from memory.
 * set() completes the offer before storing it, and manifest() relies on that when it reads the
 * size and hash without a check. A request should pass owns() before it reaches serve(), which
 * drops the first two path segments unread.
 */
#include "localservice/downloads.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

#include "app/gen/api.h"

namespace mirelvoss::localservice {

bool Downloads::isFileName(const std::string& text) {
  static const QRegularExpression segment(QStringLiteral("^[A-Za-z0-9._-]+$"));
  // The split keeps empty parts, and those fail the pattern: "win/setup.exe" passes, while
  // "/setup.exe", "win//setup.exe" and an empty text do not.
  const QStringList parts = QString::fromStdString(text).split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (!segment.match(part).hasMatch() || part == QLatin1String(".") ||
        part == QLatin1String(".."))
      return false;
  }
  return true;
}

void Downloads::set(UpdateOffer offer) {
  // Values already given are kept, even when they do not fit the bytes. Both are worked out before
  // the move below empties the local offer.
  if (!offer.size) offer.size = offer.installer.size();
  if (!offer.sha256)
    offer.sha256 =
        QCryptographicHash::hash(offer.installer, QCryptographicHash::Sha256).toHex().toStdString();
  offer_ = std::move(offer);
}

Json Downloads::manifest() const {
  DownloadsManifest manifest;
  manifest.schema = 1;
  if (offer_) {
    manifest.windows = DownloadEntry{.version = offer_->version,
                                     .build = offer_->build,
                                     .minimumBuild = offer_->minimumBuild,
                                     .file = offer_->file,
                                     .size = *offer_->size,
                                     .sha256 = *offer_->sha256,
                                     .published = offer_->published};
  }
  return manifest.toJson();
}

bool Downloads::owns(const HttpRequest& request) {
  // At least three segments, so "/download/files" alone is not taken.
  return request.segments.size() >= 3 && request.segments[0] == QLatin1String("download") &&
         request.segments[1] == QLatin1String("files");
}

HttpResponse Downloads::serve(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD")
    return HttpResponse::error(405, "method_not_allowed");
  // Joined again because the offered file may have a folder part: download, files, win, setup.exe
  // becomes "win/setup.exe".
  const QString rest = request.segments.mid(2).join(QLatin1Char('/'));
  if (!offer_) return HttpResponse::error(404, "not_found");
  if (rest == QLatin1String("latest.json")) {
    HttpResponse response = HttpResponse::json(200, manifest());
    // Caches must check back before reusing the manifest, so a changed offer is noticed.
    response.headers.emplaceBack("Cache-Control", "no-cache");
    return response;
  }
  if (rest.toStdString() != offer_->file) return HttpResponse::error(404, "not_found");
  HttpResponse response;
  response.contentType = "application/octet-stream";
  // The full body is set for HEAD too; HttpServer strips it and keeps its length.
  response.body = offer_->installer;
  return response;
}

}  // namespace mirelvoss::localservice
