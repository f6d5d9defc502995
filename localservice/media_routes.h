#pragma once
// GET and HEAD under /m/<id>/<variant>: media through its signed addresses, for the account of
// the session cookie when it is in the media's chat (an account's picture: any account signed
// in), streamed from disk as the socket drains,
// whole or as one byte range (206, or 416 past the end). Anything else that is not right (no
// or a wrong signature, an end that passed, another account, a path of another shape, media
// that is not there, a view-once item outside its opening) is 404, never another file.
//
// Tests can make one media's answers misbehave (setMode, or POST /api/test/media/mode
// {"mediaId", "mode"}): "slow" writes the body in small pieces far apart, "stall" stops it
// half-way for good, "silent" never answers; "" serves it again as it should.

#include <map>
#include <optional>
#include <string>

#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Chats;
class Uploads;
class MediaEvents;

// The single byte range a Range header asks of a file of `size` bytes. A header that is
// absent, not understood or names several ranges asks for the whole file.
struct ByteRange {
  bool whole = true;
  bool unsatisfiable = false;
  std::int64_t first = 0;
  std::int64_t last = -1;  // inclusive
};
ByteRange parseRange(QByteArrayView header, std::int64_t size);

class MediaRoutes {
 public:
  MediaRoutes(Uploads& uploads, Chats& chats, const MediaEvents& events, Clock& clock);

  // A request whose path starts with "m"; accountId is the session cookie's account.
  HttpResponse serve(const HttpRequest& request, const std::optional<std::string>& accountId);
  bool setMode(const std::string& mediaId, const std::string& mode);

 private:
  Uploads& uploads_;
  Chats& chats_;
  const MediaEvents& events_;
  Clock& clock_;
  std::map<std::string, std::string> modes_;
};

}  // namespace mirelvoss::localservice
