#pragma once
// Signed media addresses: "/m/<id>/<variant>?e=<end ms>&sig=<mac>", the MAC an HMAC-SHA256
// of the path and the end under a key drawn for each run, so every address dies with the
// service that minted it. Ids and variants are segments of [A-Za-z0-9_-] only.

#include <cstdint>
#include <string>

#include <QByteArray>

class QUrlQuery;

namespace mirelvoss::localservice {

// Whether text is one segment of an address: [A-Za-z0-9_-]+.
bool isAddressSegment(const std::string& text);

class MediaSigner {
 public:
  MediaSigner();  // a random key

  std::string address(const std::string& id, const std::string& variant, std::int64_t endMs) const;
  // Whether the query signs that path and its end lies after nowMs.
  bool valid(const std::string& id, const std::string& variant, const QUrlQuery& query,
             std::int64_t nowMs) const;

 private:
  QByteArray mac(const std::string& id, const std::string& variant, std::int64_t endMs) const;

  QByteArray key_;
};

}  // namespace mirelvoss::localservice
