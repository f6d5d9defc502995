#pragma once
// Chunked uploads under /api/media/uploads: open (POST), the parts (PUT .../parts/<n>,
// streamed to disk as they arrive), the status (GET), completion (POST .../complete) and
// removal (DELETE). An upload belongs to the account that opened it and to one of its chats;
// anyone else is told it does not exist. A completed upload is processed off the event loop
// ("processing": a thumbnail, a GIF made an MP4, a voice message's levels and stand-in
// speech), then ready, or failed when it does not decode as its kind; each step sends the
// messages that carry it again ("message.updated"), ready media with its signed addresses
// under /m/ (localservice/media_address.h).
//
// Tests can make the service misbehave, one request at a time (addFault, or POST
// /api/test/uploads/faults with the same fields): answer a status instead (429, 5xx), cut the
// connection, or, for a part, answer 200 and keep nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "app/gen/wire.h"
#include "localservice/http_server.h"
#include "localservice/media_address.h"
#include "localservice/message_view.h"
#include "localservice/stored_file.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Chats;
class Db;
class MediaProcessor;
struct Processed;

struct UploadOptions {
  std::int64_t partSize = 8'388'608;
  std::int64_t maxSize = 2'147'483'648;   // larger files are refused "too_large"
  std::int64_t addressTtlMs = 3'600'000;  // how long a signed address works
};

struct UploadFault {
  std::string step = "part";  // "open", "status", "part" or "complete"
  int part = 0;               // the part it hits (step "part"); 0: any part
  int answer = 0;             // a status to answer instead, with {"error": "injected"}
  bool drop = false;          // cut the connection (a part: half-way through its body)
  bool lose = false;          // a part: answer 200 and keep nothing
  int times = 1;              // how many requests it hits
};

class Uploads : public MediaViews {
 public:
  // folder: where the parts are kept, one file each; it must exist.
  Uploads(Db& db, Chats& chats, Clock& clock, QString folder, UploadOptions options = {});
  ~Uploads() override;

  // Every request under /api/media/uploads but the parts, for an account that may use the
  // application.
  HttpResponse handle(const HttpRequest& request, const std::string& accountId);
  // The sink of PUT /api/media/uploads/<id>/parts/<n> for the account (none: not signed in,
  // or refused with `refusal`); the body is read and a refusal answered after it.
  std::unique_ptr<BodySink> partSink(const HttpRequest& head, qint64 length,
                                     std::optional<std::string> accountId,
                                     std::optional<HttpResponse> refusal);

  // A local file taken whole as an upload of the owner's for the chat and completed (the
  // scripted peer's media); its media id, or none when it cannot be kept.
  std::optional<std::string> adopt(const std::string& ownerId, const std::string& chatId,
                                   const std::string& kind, const std::string& mime,
                                   const std::string& name, const QString& path);

  void addFault(UploadFault fault);
  void clearFaults() { faults_.clear(); }
  // Told the media id whose state changed (ready, or failed by removal).
  void onMediaChanged(std::function<void(const std::string& mediaId)> hook) {
    mediaChanged_ = std::move(hook);
  }

  // The bytes behind an address's variant ("file", "thumb", "download", "speech", or
  // "secret" for a view-once item), with their type; none when there are none.
  struct Served {
    StoredFile file;
    QByteArray mime;
  };
  std::optional<Served> served(const std::string& mediaId, const std::string& variant) const;
  // The chat the media was sent in, when it is known.
  std::optional<std::string> chatOf(const std::string& mediaId) const;
  // Fresh addresses of ready media for "media.sign"; none for media the account may not see
  // this way (another chat's, not ready, or a view-once item).
  std::optional<Json> signedItem(const std::string& mediaId, const std::string& accountId) const;
  // An address of a view-once item that works until endMs.
  std::string secretAddress(const std::string& mediaId, std::int64_t endMs) const;
  // Removes the bytes of media that may not be seen again (an ended view-once item).
  void dropFiles(const std::string& mediaId);
  const MediaSigner& signer() const { return signer_; }
  // Waits for the processing that runs (tests, and the service as it stops).
  void waitForProcessing();

  // What tests look at: the state ("open", "processing", "ready", "failed"), the parts held, and
  // every part taken whole, in the order they arrived.
  std::optional<std::string> state(const std::string& mediaId) const;
  std::vector<int> received(const std::string& mediaId) const;
  std::vector<int> partsTaken(const std::string& mediaId) const;
  QString folder() const { return folder_; }

  // Account pictures: uploads of role "avatar", a square PNG of at most kAvatarSide pixels
  // and kAvatarBytes bytes, in no chat.
  static constexpr int kAvatarSide = 1024;
  static constexpr std::int64_t kAvatarBytes = 5'242'880;
  bool isAvatar(const std::string& mediaId) const;
  // The state of the owner's completed picture upload; none for anything else.
  std::optional<std::string> avatarState(const std::string& mediaId,
                                         const std::string& ownerId) const;
  // The picture's AvatarDto with fresh signed addresses.
  Json avatarView(const std::string& mediaId) const;
  // Removes an upload and its files, whatever its state.
  void discard(const std::string& mediaId);

  // MediaViews
  std::optional<Json> mediaView(const std::string& mediaId) const override;
  std::optional<std::string> attachableKind(const std::string& mediaId, const std::string& senderId,
                                            const std::string& chatId) const override;
  void addVoice(const std::string& mediaId, bool own, MessageDto& message) const override;
  std::optional<std::string> transcriptText(const std::string& mediaId) const override;

 private:
  friend class PartSink;
  struct Row {
    std::string id;
    std::string ownerId;
    std::string chatId;
    std::string kind;
    std::string mime;
    std::int64_t size = 0;
    std::optional<std::string> name;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> durationMs;
    std::optional<std::string> blurhash;
    std::int64_t partSize = 0;
    std::string state;
    std::optional<std::string> waveform;    // JSON list of levels
    std::optional<std::string> transcript;  // of a voice message
    std::optional<std::int64_t> speechMs;   // the stand-in speech's length
    std::string role;                       // "attachment", or "avatar" (no chat)

    int parts() const {
      return static_cast<int>(std::max<std::int64_t>(1, (size + partSize - 1) / partSize));
    }
    std::int64_t partLength(int n) const {
      return n < parts() ? partSize : size - static_cast<std::int64_t>(parts() - 1) * partSize;
    }
  };

  std::optional<Row> load(const std::string& mediaId) const;
  Row owned(const std::string& mediaId, const std::string& accountId) const;
  HttpResponse open(const HttpRequest& request, const std::string& accountId);
  HttpResponse complete(const Row& row);
  HttpResponse remove(const Row& row);
  // Refuses (ApiError) the open request of a picture that cannot be one.
  void checkAvatarOpen(const Row& row) const;
  // Whether the bytes that arrived are the square PNG the open request announced.
  bool avatarFits(const Row& row) const;
  // The fault of that request, counted, or none.
  std::optional<UploadFault> takeFault(const std::string& step, int part);
  HttpResponse faultAnswer(const UploadFault& fault) const;
  // Keeps a part whose body is whole in tmpPath.
  HttpResponse storePart(const std::string& mediaId, int n, const QString& tmpPath);
  QString partPath(const std::string& mediaId, int n) const;
  // A file made from the upload: "thumb.jpg", "mp4", "speech.mp3".
  QString derivedPath(const std::string& mediaId, const char* suffix) const;
  StoredFile dataOf(const Row& row) const;
  bool hasData(const Row& row) const;
  void deleteParts(const std::string& mediaId);
  void processed(const std::string& mediaId, const Processed& result);

  Db& db_;
  Chats& chats_;
  Clock& clock_;
  QString folder_;
  UploadOptions options_;
  MediaSigner signer_;
  std::unique_ptr<MediaProcessor> processor_;
  std::vector<UploadFault> faults_;
  std::map<std::string, std::vector<int>> taken_;
  std::function<void(const std::string&)> mediaChanged_;
};

}  // namespace mirelvoss::localservice
