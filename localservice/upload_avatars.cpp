// Account pictures among the uploads: what an open request of role "avatar" may announce,
// the check of what arrived, and the picture's signed addresses.
#include <QBuffer>
#include <QImageReader>

#include "app/gen/api.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/uploads.h"

namespace mirelvoss::localservice {

// The optionals are tested before they are read. Height needs no range check of its own, since it
// must equal the width. A wrong shape is a 400, too many bytes a 413.
void Uploads::checkAvatarOpen(const Row& row) const {
  if (row.kind != "photo" || row.mime != "image/png" || !row.width || !row.height ||
      *row.width != *row.height || *row.width < 1 || *row.width > kAvatarSide)
    throw ApiError(400, "invalid");
  if (row.size > kAvatarBytes) throw ApiError(413, "too_large");
}

// Judges the bytes that arrived, not what was announced: the format comes from the content, and
// the width must also equal the announced one. Data that cannot be read comes back empty and fails
// the format check.
bool Uploads::avatarFits(const Row& row) const {
  QByteArray bytes = dataOf(row).readAll();
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  if (reader.format() != "png") return false;
  const QSize size = reader.size();
  return size.width() == size.height() && size.width() >= 1 && size.width() <= kAvatarSide &&
         size.width() == row.width && reader.canRead();
}

bool Uploads::isAvatar(const std::string& mediaId) const {
  return db_.query("SELECT 1 FROM uploads WHERE id = ?1 AND role = 'avatar'")
      .bind(1, mediaId)
      .next();
}

// None for an unknown id, another role, another owner or an upload still open, so the caller
// cannot tell these apart.
std::optional<std::string> Uploads::avatarState(const std::string& mediaId,
                                                const std::string& ownerId) const {
  std::optional<Row> row = load(mediaId);
  if (!row || row->role != "avatar" || row->ownerId != ownerId || row->state == "open")
    return std::nullopt;
  return row->state;
}

// Both addresses and expiresAt share one end time, so they run out together.
Json Uploads::avatarView(const std::string& mediaId) const {
  const std::int64_t endMs = clock_.nowMs() + options_.addressTtlMs;
  return AvatarDto{.mediaId = mediaId,
                   .url = signer_.address(mediaId, "file", endMs),
                   .thumbUrl = signer_.address(mediaId, "thumb", endMs),
                   .expiresAt = isoTime(endMs)}
      .toJson();
}

// Files go before the row: if dropping them throws, the row is still there for another try.
void Uploads::discard(const std::string& mediaId) {
  dropFiles(mediaId);
  db_.query("DELETE FROM uploads WHERE id = ?1").bind(1, mediaId).run();
}

}  // namespace mirelvoss::localservice
