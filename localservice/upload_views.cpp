// What messages and media requests show of uploads: their media records with signed
// addresses, a voice message's speech and transcript, and the files behind an address.
#include <QFileInfo>

#include "app/gen/json_text.h"
#include "app/gen/protocol.h"
#include "base/clock.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/uploads.h"

namespace mirelvoss::localservice {

namespace {

// The stored state "open" is shown to clients as "uploading"; other states pass unchanged.
std::string viewState(const std::string& state) {
  return state == "open" ? "uploading" : state;
}

}  // namespace

// Builds the record from the stored row, and signs addresses only for media that can be fetched.
// None when the id is unknown.
std::optional<Json> Uploads::mediaView(const std::string& mediaId) const {
  std::optional<Row> row = load(mediaId);
  if (!row) return std::nullopt;
  MediaDto dto;
  dto.id = row->id;
  dto.kind = {row->kind};
  dto.mime = row->mime;
  dto.size = row->size;
  dto.name = row->name;
  dto.width = row->width;
  dto.height = row->height;
  dto.durationMs = row->durationMs;
  dto.blurhash = row->blurhash;
  dto.animated = row->kind == "gif";
  dto.state = {viewState(row->state)};
  // A waveform that does not parse as a list of integers is left unset, and the rest of the record
  // is still returned.
  if (row->waveform) {
    try {
      dto.waveform = Nullable<std::vector<std::int64_t>>{
          decodeJson(*row->waveform).get<std::vector<std::int64_t>>()};
    } catch (const std::exception&) {
    }
  }
  // Ready media has its addresses; media that did not decode can still be saved.
  const bool ready = row->state == "ready";
  // All addresses of one record share this end time. Failed media gets only the download address,
  // and only if its data is still there.
  if (ready || (row->state == "failed" && hasData(*row))) {
    const std::int64_t endMs = clock_.nowMs() + options_.addressTtlMs;
    // Media of kind "file" is offered for download only, matching what served() allows.
    if (ready && row->kind != "file") dto.url = signer_.address(row->id, "file", endMs);
    // The thumbnail is optional: its address is given only when the derived picture exists on
    // disk.
    if (ready && QFileInfo::exists(derivedPath(row->id, "thumb.jpg")))
      dto.thumbUrl = signer_.address(row->id, "thumb", endMs);
    dto.downloadUrl = signer_.address(row->id, "download", endMs);
    dto.urlsExpireAt = isoTime(endMs);
  }
  return dto.toJson();
}

// Fills in the transcript state and the speech of a voice message; other kinds and open uploads
// leave the message untouched. The status cases are tried in order: processing is "pending", ready
// with a speech length is "done", an empty transcript is "skipped", and whatever remains is
// "failed".
void Uploads::addVoice(const std::string& mediaId, bool own, MessageDto& message) const {
  std::optional<Row> row = load(mediaId);
  if (!row || row->kind != "voice" || row->state == "open") return;
  if (row->transcript) message.transcript = {*row->transcript};
  // The synthesised voice stands in as a tone: the reader hears it in place of the
  // translation, the sender as what the other person hears.
  SpeechDto speech;
  // Nothing was said in a silent recording: no voice is made for it.
  speech.status = {row->state == "processing"               ? "pending"
                   : row->speechMs && row->state == "ready" ? "done"
                   : row->transcript == "empty"             ? "skipped"
                                                            : "failed"};
  // Only finished speech has an address and a length; the other states carry the status alone.
  if (speech.status == "done") {
    const std::int64_t endMs = clock_.nowMs() + options_.addressTtlMs;
    speech.url = signer_.address(row->id, "speech", endMs);
    speech.durationMs = row->speechMs;
    speech.urlsExpireAt = isoTime(endMs);
  }
  (own ? message.speechForThem : message.speech) = Nullable<SpeechDto>{speech};
}

std::optional<std::string> Uploads::transcriptText(const std::string& mediaId) const {
  std::optional<Row> row = load(mediaId);
  // Comparing the optional with "done" is also false when there is no transcript, so one test
  // covers both.
  if (!row || row->transcript != "done") return std::nullopt;
  // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2. A missing duration counts as
  // 0.
  const std::int64_t seconds = (row->durationMs.value_or(0) + 500) / 1000;
  return "[Stand-in transcript] A voice message of " + std::to_string(seconds) + " s.";
}

std::optional<Json> Uploads::signedItem(const std::string& mediaId,
                                        const std::string& accountId) const {
  std::optional<Row> row = load(mediaId);
  // Finding another member of the chat for this account doubles as the membership test. An
  // outsider gets the same empty result as for an unknown id.
  if (!row || !chats_.otherMember(row->chatId, accountId)) return std::nullopt;
  // A view-once item is reached only through its opening.
  if (db_.query("SELECT 1 FROM secrets s JOIN messages m ON m.id = s.message_id "
                "WHERE m.media_id = ?1")
          .bind(1, mediaId)
          .next())
    return std::nullopt;
  std::optional<Json> view = mediaView(mediaId);
  if (!view) return std::nullopt;
  const MediaDto media = MediaDto::fromJson(*view);
  // mediaView sets the expiry only when it signed addresses, so media still uploading or
  // processing yields nothing here.
  if (!media.urlsExpireAt) return std::nullopt;
  return ServerMediaSignedItem{.id = mediaId,
                               .url = media.url,
                               .thumbUrl = media.thumbUrl,
                               .downloadUrl = media.downloadUrl,
                               .expiresAt = *media.urlsExpireAt}
      .toJson();
}

// The caller chooses the end time here, unlike the other addresses, which use the configured
// lifetime.
std::string Uploads::secretAddress(const std::string& mediaId, std::int64_t endMs) const {
  return signer_.address(mediaId, "secret", endMs);
}

std::optional<std::string> Uploads::chatOf(const std::string& mediaId) const {
  return db_.query("SELECT chat_id FROM uploads WHERE id = ?1").bind(1, mediaId).textOrNone();
}

// Maps the variant in an address to the file behind it and its content type. This must stay in
// step with the variants signed above, or an issued address would lead nowhere.
std::optional<Uploads::Served> Uploads::served(const std::string& mediaId,
                                               const std::string& variant) const {
  std::optional<Row> row = load(mediaId);
  if (!row) return std::nullopt;
  auto derived = [&](const char* suffix, QByteArray mime) -> std::optional<Served> {
    StoredFile file = StoredFile::single(derivedPath(row->id, suffix));
    // A missing file and an empty one both have size 0, so neither is served.
    if (file.size() == 0) return std::nullopt;
    return Served{std::move(file), std::move(mime)};
  };
  const QByteArray mime = QByteArray::fromStdString(row->mime);
  // Tested before the ready check below, because download is the one variant that failed media
  // still has.
  if (variant == "download" && (row->state == "ready" || row->state == "failed") && hasData(*row))
    return Served{dataOf(*row), mime};
  if (row->state != "ready") return std::nullopt;
  // A gif is played from its derived MP4, while its download still gives the stored data.
  if (variant == "file" && row->kind == "gif") return derived("mp4", "video/mp4");
  if ((variant == "file" && row->kind != "file") || variant == "secret")
    return Served{dataOf(*row), mime};
  if (variant == "thumb") return derived("thumb.jpg", "image/jpeg");
  if (variant == "speech") return derived("speech.mp3", "audio/mpeg");
  return std::nullopt;
}

// Returns the kind if the sender owns the upload, it belongs to this chat and no message uses it
// yet. Only "failed" is refused by state, so a message may be sent while its upload is still open
// or processing.
std::optional<std::string> Uploads::attachableKind(const std::string& mediaId,
                                                   const std::string& senderId,
                                                   const std::string& chatId) const {
  std::optional<Row> row = load(mediaId);
  if (!row || row->ownerId != senderId || row->chatId != chatId || row->state == "failed")
    return std::nullopt;
  // One message per upload.
  if (db_.query("SELECT 1 FROM messages WHERE media_id = ?1").bind(1, mediaId).next())
    return std::nullopt;
  return row->kind;
}

}  // namespace mirelvoss::localservice
