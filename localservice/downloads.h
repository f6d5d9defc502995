#pragma once
// The update offer: a DownloadsManifest at /download/files/latest.json with a "windows"
// entry, and the installer it names beside it (its "file", which may hold a folder part),
// both served over TLS only, to anyone. Size and SHA-256 are those of the installer's bytes
// unless the offer overrides them (a test of a download that must fail its checks).

#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>

#include "app/gen/wire.h"
#include "localservice/http_server.h"

namespace mirelvoss::localservice {

struct UpdateOffer {
  std::string version = "0.1.2";
  std::int64_t build = 3;
  std::int64_t minimumBuild = 1;
  std::string file = "mirelvoss-setup.exe";
  QByteArray installer = {};
  std::string published = "2026-01-01T00:00:00.000Z";
  std::optional<std::int64_t> size = {};   // default: the installer's
  std::optional<std::string> sha256 = {};  // default: the installer's, lower-case hex
};

class Downloads {
 public:
  // Whether text is a file name fit for the offer: segments of [A-Za-z0-9._-], none of them
  // "." or "..", no leading or doubled slash.
  static bool isFileName(const std::string& text);

  void set(UpdateOffer offer);
  void clear() { offer_.reset(); }
  bool offered() const { return offer_.has_value(); }
  Json manifest() const;

  static bool owns(const HttpRequest& request);
  // GET (or HEAD) of the manifest or the installer; 404 for anything else.
  HttpResponse serve(const HttpRequest& request) const;

 private:
  std::optional<UpdateOffer> offer_;
};

}  // namespace mirelvoss::localservice
