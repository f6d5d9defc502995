/*
 * Serves the bytes behind signed media addresses, whole or as one byte range. serve() first
 * settles whether this account may have this variant and answers each refusal with the same 404,
 * then applies any fault mode, and last works out the range and the body. Fault modes are kept by
 * media id in modes_, set through setMode(), and make a download slow, stalled or unanswered.
 */
#include "localservice/media_routes.h"

#include "base/clock.h"
#include "localservice/chats.h"
#include "localservice/media_events.h"
#include "localservice/uploads.h"

namespace mirelvoss::localservice {

namespace {

constexpr int kSlowPaceMs = 50;
constexpr std::int64_t kStallAfter = 64 * 1024;

// Eighteen digits always fit into 64 bits, so the sum cannot overflow. An empty text, a sign or a
// space gives none.
std::optional<std::int64_t> digits(QByteArrayView text) {
  if (text.isEmpty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

HttpResponse notFound() {
  return HttpResponse::error(404, "not_found");
}

}  // namespace

// A header that is missing, malformed or lists several ranges gives back the ByteRange as it was
// made, without an error. Only a well-formed range that the file cannot meet is marked
// unsatisfiable.
ByteRange parseRange(QByteArrayView header, std::int64_t size) {
  ByteRange range;
  const QByteArrayView prefix("bytes=");
  if (!header.startsWith(prefix) || header.contains(',')) return range;
  const QByteArrayView spec = header.sliced(prefix.size()).trimmed();
  const qsizetype dash = spec.indexOf('-');
  if (dash < 0) return range;
  const std::optional<std::int64_t> from = digits(spec.first(dash));
  const std::optional<std::int64_t> to = digits(spec.sliced(dash + 1));
  if (from) {
    // Text after the dash must be a number not below the first: "5-" is open-ended, while "5-x"
    // and "9-5" are ignored.
    if (dash + 1 < spec.size() && (!to || *to < *from)) return range;
    range.whole = false;
    range.first = *from;
    // The end is inclusive and cut to the file: for 1000 bytes both "900-" and "900-2000" end at
    // 999.
    range.last = to ? std::min(*to, size - 1) : size - 1;
    range.unsatisfiable = *from >= size;
  } else {
    // A dash further on means that the text before it was not a number, and "-" alone has no
    // count.
    if (dash != 0 || !to) return range;
    // The last n bytes.
    range.whole = false;
    // For 1000 bytes "-200" gives 800 to 999 and "-5000" gives 0 to 999, while "-0" asks for
    // nothing and cannot be met.
    range.unsatisfiable = *to == 0 || size == 0;
    range.first = std::max<std::int64_t>(0, size - *to);
    range.last = size - 1;
  }
  return range;
}

MediaRoutes::MediaRoutes(Uploads& uploads, Chats& chats, const MediaEvents& events, Clock& clock)
    : uploads_(uploads), chats_(chats), events_(events), clock_(clock) {}

// An empty mode removes the fault. An unknown one is refused and leaves an earlier mode in place.
bool MediaRoutes::setMode(const std::string& mediaId, const std::string& mode) {
  if (mode.empty()) {
    modes_.erase(mediaId);
    return true;
  }
  if (mode != "slow" && mode != "stall" && mode != "silent") return false;
  modes_[mediaId] = mode;
  return true;
}

HttpResponse MediaRoutes::serve(const HttpRequest& request,
                                const std::optional<std::string>& accountId) {
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") {
    HttpResponse refused = HttpResponse::error(405, "method_not_allowed");
    refused.headers.emplaceBack("Allow", "GET, HEAD");
    return refused;
  }
  if (request.segments.size() != 3) return notFound();
  const std::string id = request.segments[1].toStdString();
  const std::string variant = request.segments[2].toStdString();
  // The signature is checked before anything is looked up about the media. A missing account gets
  // the same answer as a bad signature.
  if (!uploads_.signer().valid(id, variant, request.query, clock_.nowMs()) || !accountId)
    return notFound();
  // A picture of an account is shown wherever the account is, to anyone signed in who
  // holds its signed address; all other media only in its chat.
  if (!uploads_.isAvatar(id)) {
    const std::optional<std::string> chatId = uploads_.chatOf(id);
    if (!chatId || !chats_.otherMember(*chatId, *accountId)) return notFound();
  }
  // A view-once item's bytes go only to the person it was sent to, while it is open.
  const bool secret = events_.isSecret(id);
  // The first test works both ways: a view-once item is served only as "secret", and other media
  // never under that name.
  if (secret != (variant == "secret") || (secret && !events_.isOpenFor(id, *accountId)))
    return notFound();
  std::optional<Uploads::Served> served = uploads_.served(id, variant);
  if (!served) return notFound();

  // Looked up only after the checks above, so a fault mode does not change who is let in.
  const auto mode = modes_.find(id);
  const std::string faultMode = mode != modes_.end() ? mode->second : std::string();
  HttpResponse response;
  if (faultMode == "silent") {
    response.hold = true;
    return response;
  }
  const std::int64_t size = served->file.size();
  const ByteRange range = parseRange(request.header("range"), size);
  response.headers.emplaceBack("Accept-Ranges", "bytes");
  response.headers.emplaceBack("Cache-Control", "private, no-store");
  if (range.unsatisfiable) {
    response.status = 416;
    response.contentType.clear();
    response.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
    return response;
  }
  const std::int64_t first = range.whole ? 0 : range.first;
  // Both ends are inclusive, hence the 1: from 900 to 999 is 100 bytes.
  const std::int64_t length = range.whole ? size : range.last - range.first + 1;
  response.contentType = served->mime;
  response.length = length;
  if (!range.whole) {
    response.status = 206;
    response.headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                                      QByteArray::number(range.last) + '/' +
                                                      QByteArray::number(size));
  }
  // The length and headers are set by now, so HEAD gets the same ones as GET, just without a
  // source.
  if (head || length == 0) return response;
  response.source = bodyFrom(std::move(served->file), first);
  if (faultMode == "slow") response.paceMs = kSlowPaceMs;
  // Half the length keeps the stall ahead of the end for short bodies: 100 bytes stop after 50, 1
  // MiB after 65,536.
  if (faultMode == "stall") response.stallAfter = std::min(kStallAfter, length / 2);
  return response;
}

}  // namespace mirelvoss::localservice
