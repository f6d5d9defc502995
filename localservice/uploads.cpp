/*
 * Takes media in parts: each upload is a database row plus one file per part in a folder, and its
 * state moves from open through processing to ready or failed. JSON requests enter by handle(),
 * while a part's body goes through partSink() to a PartSink, which writes a temporary file and
 * passes it to storePart(). complete() compares what lies on disk with the announced size, then
 * marks a plain file ready or starts the media processor, whose result comes back through
 * processed(). Requests and processing can overlap, so storePart() and processed() load the row
 * again and check its state before they change it.
 */
#include "localservice/uploads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/gen/json_text.h"
#include "app/gen/protocol.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/media_processor.h"
#include "localservice/service_log.h"

namespace mirelvoss::localservice {

namespace {

constexpr const char* kKinds[] = {"photo", "gif", "video", "file", "voice"};

Json okJson() {
  return Json{{"ok", true}};
}

// An optional member of the open request: absent or null gives none, anything else must be
// of the kind.
std::optional<std::string> optText(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw ApiError(400, "invalid");
  return value.get<std::string>();
}

// Like optText, for whole numbers: 640 passes, while 640.5 or the string "640" is refused with
// 400.
std::optional<std::int64_t> optInt(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_integer()) throw ApiError(400, "invalid");
  return value.get<std::int64_t>();
}

// Without a value the parameter stays unbound, which SQLite stores as NULL. The query must be a
// fresh one, since a binding from an earlier run would otherwise remain.
void bindOpt(Query& query, int index, const std::optional<std::int64_t>& value) {
  if (value) query.bind(index, *value);
}

// The part number of a path segment, or 0.
int partNumber(const QString& segment) {
  bool ok = false;
  const int n = segment.toInt(&ok);
  // Comparing with the number written out again leaves one spelling per part: "7" gives 7, while
  // "07", "+7" and " 7" parse but give 0. Text that overflows an int fails in toInt and gives 0 as
  // well.
  return ok && n > 0 && segment == QString::number(n) ? n : 0;
}

}  // namespace

// A part's body on its way to disk: written to a file of its own and kept under the part's
// name only once it is whole. A refused part is read and thrown away.
class PartSink final : public BodySink {
 public:
  PartSink(Uploads& uploads, std::string mediaId, int n, std::optional<HttpResponse> refusal,
           std::optional<UploadFault> fault)
      : uploads_(uploads),
        mediaId_(std::move(mediaId)),
        n_(n),
        refusal_(std::move(refusal)),
        fault_(std::move(fault)) {
    // No file is opened when nothing will be kept. For a refused request the id and number are
    // still unchecked text from the address, so no path may be built from them.
    if (refusal_ || (fault_ && (fault_->answer || fault_->drop || fault_->lose))) return;
    // Two requests may send the same part at once, and the token gives each a temporary file of
    // its own. It lies beside the final file, so the rename in storePart stays within one folder.
    file_.setFileName(uploads_.partPath(mediaId_, n_) + ".tmp-" +
                      QString::fromStdString(newToken()).left(12));
    // A failed open becomes a refusal: the body is still read, and finish() answers 500.
    if (!file_.open(QIODevice::WriteOnly)) {
      serviceLog(QStringLiteral("uploads"),
                 QStringLiteral("cannot write a part (%1)").arg(logSafe(file_.errorString())));
      refusal_ = HttpResponse::error(500, "internal");
    }
  }

  // Also covers a body that broke off before finish(): the temporary file goes unless storePart
  // took it over. An empty file name means none was ever opened.
  ~PartSink() override {
    if (file_.isOpen()) file_.close();
    if (!file_.fileName().isEmpty() && !kept_) QFile::remove(file_.fileName());
  }

  bool write(QByteArrayView bytes) override {
    // False stops the body at its first chunk. finish() repeats the check for a body that brought
    // no chunk, such as the single part of an empty file.
    if (fault_ && fault_->drop) return false;
    // With no open file the bytes count as taken, so that the body is read to its end and the
    // client gets its answer from finish().
    if (!file_.isOpen()) return true;
    if (file_.write(bytes.data(), bytes.size()) != bytes.size()) {
      // Once closed, the file makes later chunks fall through the check above, and the destructor
      // removes the incomplete remains.
      file_.close();
      refusal_ = HttpResponse::error(500, "internal");
    }
    return true;
  }

  HttpResponse finish() override {
    // A refusal outranks a fault. A fault with none of answer, drop or lose set is used up without
    // effect, and the part is stored as usual.
    if (refusal_) return *refusal_;
    if (fault_) {
      if (fault_->drop) {
        HttpResponse cut;
        cut.drop = true;
        return cut;
      }
      if (fault_->answer) return uploads_.faultAnswer(*fault_);
      if (fault_->lose) return HttpResponse::json(200, okJson());
    }
    // Closing flushes Qt's write buffer, so the file has its full length before storePart renames
    // it.
    file_.close();
    HttpResponse response = uploads_.storePart(mediaId_, n_, file_.fileName());
    // After any other status the temporary file is still this sink's to remove.
    kept_ = response.status == 200;
    return response;
  }

 private:
  // A reference, so the Uploads object must outlive each sink it hands out.
  Uploads& uploads_;
  std::string mediaId_;
  int n_;
  // Set on creation or by a failed open or write; once set, the part is not stored.
  std::optional<HttpResponse> refusal_;
  std::optional<UploadFault> fault_;
  QFile file_;
  bool kept_ = false;
};

Uploads::Uploads(Db& db, Chats& chats, Clock& clock, QString folder, UploadOptions options)
    : db_(db),
      chats_(chats),
      clock_(clock),
      folder_(std::move(folder)),
      options_(options),
      processor_(std::make_unique<MediaProcessor>()) {}

// Defined here because the header only declares MediaProcessor, and unique_ptr needs the whole
// type to delete it.
Uploads::~Uploads() = default;

void Uploads::waitForProcessing() {
  processor_->waitForDone();
}

// ---- rows ----

std::optional<Uploads::Row> Uploads::load(const std::string& mediaId) const {
  // The column numbers below follow the order of this list, so a new column goes at the end or
  // shifts them all.
  auto q = db_.query(
      "SELECT id, owner_id, chat_id, kind, mime, size, name, width, height, duration_ms, "
      "blurhash, part_size, state, waveform, transcript, speech_ms, role FROM uploads "
      "WHERE id = ?1");
  if (!q.bind(1, mediaId).next()) return std::nullopt;
  // SQLite hands out NULL as 0 when asked for an integer; the test keeps an unknown width apart
  // from a width of 0.
  auto optInteger = [&q](int column) -> std::optional<std::int64_t> {
    if (q.isNull(column)) return std::nullopt;
    return q.integer(column);
  };
  return Row{.id = q.text(0),
             .ownerId = q.text(1),
             .chatId = q.text(2),
             .kind = q.text(3),
             .mime = q.text(4),
             .size = q.integer(5),
             .name = q.optText(6),
             .width = optInteger(7),
             .height = optInteger(8),
             .durationMs = optInteger(9),
             .blurhash = q.optText(10),
             .partSize = q.integer(11),
             .state = q.text(12),
             .waveform = q.optText(13),
             .transcript = q.optText(14),
             .speechMs = optInteger(15),
             .role = q.text(16)};
}

Uploads::Row Uploads::owned(const std::string& mediaId, const std::string& accountId) const {
  // Another account's upload and one that does not exist look the same.
  std::optional<Row> row = load(mediaId);
  if (!row || row->ownerId != accountId) throw ApiError(404, "not_found");
  return *row;
}

std::optional<std::string> Uploads::state(const std::string& mediaId) const {
  return db_.query("SELECT state FROM uploads WHERE id = ?1").bind(1, mediaId).textOrNone();
}

// Reads the table and not the folder: a part counts as held once its row is written, which
// storePart does after the file is in place.
std::vector<int> Uploads::received(const std::string& mediaId) const {
  std::vector<int> parts;
  auto q = db_.query("SELECT n FROM upload_parts WHERE media_id = ?1 ORDER BY n");
  for (q.bind(1, mediaId); q.next();) parts.push_back(static_cast<int>(q.integer(0)));
  return parts;
}

// Comes from memory: a part stored twice is listed twice, one lost to a fault is not listed, and
// adopt() adds nothing.
std::vector<int> Uploads::partsTaken(const std::string& mediaId) const {
  auto found = taken_.find(mediaId);
  return found != taken_.end() ? found->second : std::vector<int>();
}

// Part 3 of upload "m1" is the file "m1.3". Derived files use suffixes that are not numbers, such
// as "m1.mp4", so the two cannot collide.
QString Uploads::partPath(const std::string& mediaId, int n) const {
  return QDir(folder_).filePath(QString::fromStdString(mediaId) + '.' + QString::number(n));
}

QString Uploads::derivedPath(const std::string& mediaId, const char* suffix) const {
  return QDir(folder_).filePath(QString::fromStdString(mediaId) + '.' + QLatin1String(suffix));
}

StoredFile Uploads::dataOf(const Row& row) const {
  std::vector<StoredFile::Piece> pieces;
  // Lengths come from the row, not the disk, so the parts must have been checked first. With a
  // size of 20,000,000 and parts of 8,388,608 there are three pieces: two full ones and a last one
  // of 3,222,784 bytes.
  for (int n = 1; n <= row.parts(); ++n) pieces.push_back({partPath(row.id, n), row.partLength(n)});
  return StoredFile(std::move(pieces));
}

bool Uploads::hasData(const Row& row) const {
  if (static_cast<int>(received(row.id).size()) != row.parts()) return false;
  for (int n = 1; n <= row.parts(); ++n) {
    // QFileInfo reports size 0 for a file that is gone, so a vanished part with a length above 0
    // fails here.
    if (QFileInfo(partPath(row.id, n)).size() != row.partLength(n)) return false;
  }
  return true;
}

// Leaves the uploads row to the caller. Derived files that were never made are no problem:
// QFile::remove just returns false.
void Uploads::dropFiles(const std::string& mediaId) {
  deleteParts(mediaId);
  for (const char* suffix : {"thumb.jpg", "mp4", "speech.mp3"})
    QFile::remove(derivedPath(mediaId, suffix));
}

void Uploads::deleteParts(const std::string& mediaId) {
  // The files go before the rows, because the rows tell which files exist; the other order would
  // leave the files behind.
  for (int n : received(mediaId)) QFile::remove(partPath(mediaId, n));
  db_.query("DELETE FROM upload_parts WHERE media_id = ?1").bind(1, mediaId).run();
}

// ---- faults ----

void Uploads::addFault(UploadFault fault) {
  // A count of at least 1 is what lets takeFault lower it first and test it afterwards.
  if (fault.times > 0) faults_.push_back(std::move(fault));
}

// The first match in the order added wins. A fault with times 2 is lowered to 1 and stays on the
// first hit, then reaches 0 and is erased on the second.
std::optional<UploadFault> Uploads::takeFault(const std::string& step, int part) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->step != step || (step == "part" && it->part != 0 && it->part != part)) continue;
    // Copied first, since erasing destroys the element the iterator points to.
    UploadFault fault = *it;
    if (--it->times <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

HttpResponse Uploads::faultAnswer(const UploadFault& fault) const {
  // Cutting the connection wins over a status when a fault asks for both.
  if (fault.drop) {
    HttpResponse cut;
    cut.drop = true;
    return cut;
  }
  return HttpResponse::error(fault.answer, "injected");
}

// ---- the routes ----

HttpResponse Uploads::handle(const HttpRequest& request, const std::string& accountId) {
  const QStringList& path = request.segments;  // api, media, uploads, ...
  if (path.size() == 3) {
    if (request.method != "POST") throw ApiError(405, "method_not_allowed");
    return open(request, accountId);
  }
  // Relies on the caller to pass nothing shorter than /api/media/uploads, since the fourth segment
  // is read without another length check.
  const std::string mediaId = path[3].toStdString();
  if (path.size() == 4) {
    if (request.method == "GET") {
      Row row = owned(mediaId, accountId);
      // Taken after the ownership check, so a request for someone else's upload does not use up a
      // fault.
      if (auto fault = takeFault("status", 0)) return faultAnswer(*fault);
      Json parts = Json::array();
      for (int n : received(row.id)) parts.push_back(n);
      return HttpResponse::json(200, Json{{"received", parts}});
    }
    if (request.method == "DELETE") return remove(owned(mediaId, accountId));
    throw ApiError(405, "method_not_allowed");
  }
  if (path.size() == 5 && path[4] == QLatin1String("complete")) {
    if (request.method != "POST") throw ApiError(405, "method_not_allowed");
    return complete(owned(mediaId, accountId));
  }
  throw ApiError(404, "not_found");
}

HttpResponse Uploads::open(const HttpRequest& request, const std::string& accountId) {
  const Json body = bodyOf(request);
  // Comes before the fields are checked, so a request with invalid fields uses up the fault too.
  if (auto fault = takeFault("open", 0)) return faultAnswer(*fault);
  const Json& chatId = json::field(body, "chatId");
  const Json& kind = json::field(body, "kind");
  const Json& mime = json::field(body, "mime");
  const Json& size = json::field(body, "size");
  // An attachment belongs to a chat; an account's picture to no chat.
  const bool avatar = json::field(body, "role") == "avatar";
  if (avatar ? json::has(body, "chatId")
             : (json::field(body, "role") != "attachment" || !chatId.is_string()))
    throw ApiError(400, "invalid");
  // Size 0 is allowed: such an upload has one part of length 0, which must still be sent before
  // completion.
  if (!kind.is_string() || !mime.is_string() || mime.get_ref<const std::string&>().empty() ||
      !size.is_number_integer() || size.get<std::int64_t>() < 0)
    throw ApiError(400, "invalid");
  const std::string& kindText = kind.get_ref<const std::string&>();
  if (std::find(std::begin(kKinds), std::end(kKinds), kindText) == std::end(kKinds))
    throw ApiError(400, "invalid");
  // A wrongly typed optional member throws while the row is being built, before anything is
  // stored. The part size is saved with the row, so a later change of the option does not move the
  // part borders of uploads already open.
  Row row{.id = newId(),
          .ownerId = accountId,
          .chatId = avatar ? std::string() : chatId.get<std::string>(),
          .kind = kindText,
          .mime = mime.get<std::string>(),
          .size = size.get<std::int64_t>(),
          .name = optText(body, "name"),
          .width = optInt(body, "width"),
          .height = optInt(body, "height"),
          .durationMs = optInt(body, "durationMs"),
          .blurhash = optText(body, "blurhash"),
          .partSize = options_.partSize,
          .state = "open",
          .waveform = std::nullopt,
          .transcript = std::nullopt,
          .speechMs = std::nullopt,
          .role = avatar ? "avatar" : "attachment"};
  if (avatar) {
    checkAvatarOpen(row);
  } else if (!chats_.otherMember(row.chatId, accountId)) {
    // The same answer whether the chat is unknown or the account is not in it.
    throw ApiError(404, "not_found");
  }
  // A file of exactly maxSize still passes.
  if (row.size > options_.maxSize) throw ApiError(413, "too_large");

  // The waveform, transcript and speech length are not named here; they are filled in by
  // complete() and processed().
  auto insert = db_.query(
      "INSERT INTO uploads (id, owner_id, chat_id, kind, mime, size, name, width, height, "
      "duration_ms, blurhash, part_size, state, created_at, role) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, 'open', ?13, ?14)");
  insert.bind(1, row.id)
      .bind(2, row.ownerId)
      .bind(3, row.chatId)
      .bind(4, row.kind)
      .bind(5, row.mime)
      .bind(6, row.size)
      .bind(7, row.name);
  bindOpt(insert, 8, row.width);
  bindOpt(insert, 9, row.height);
  bindOpt(insert, 10, row.durationMs);
  insert.bind(11, row.blurhash)
      .bind(12, row.partSize)
      .bind(13, isoTime(clock_.nowMs()))
      .bind(14, row.role)
      .run();
  return HttpResponse::json(
      200, Json{{"mediaId", row.id}, {"partSize", row.partSize}, {"parts", row.parts()}});
}

std::optional<std::string> Uploads::adopt(const std::string& ownerId, const std::string& chatId,
                                          const std::string& kind, const std::string& mime,
                                          const std::string& name, const QString& path) {
  const std::int64_t size = QFileInfo(path).size();
  // A missing file also has size 0 here. The size must be above 0 because it becomes the part size
  // too, and Row::parts() divides by that.
  if (size <= 0 || !chats_.otherMember(chatId, ownerId)) return std::nullopt;
  const std::string id = newId();
  // ?6 serves as both size and part_size, which makes the file a single part: for 1000 bytes,
  // (1000 + 999) / 1000 gives 1.
  db_.query(
         "INSERT INTO uploads (id, owner_id, chat_id, kind, mime, size, name, part_size, state, "
         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?6, 'open', ?8)")
      .bind(1, id)
      .bind(2, ownerId)
      .bind(3, chatId)
      .bind(4, kind)
      .bind(5, mime)
      .bind(6, size)
      .bind(7, name)
      .bind(8, isoTime(clock_.nowMs()))
      .run();
  // The row was inserted first, so a failed copy has to take it out again.
  if (!QFile::copy(path, partPath(id, 1))) {
    db_.query("DELETE FROM uploads WHERE id = ?1").bind(1, id).run();
    return std::nullopt;
  }
  db_.query("INSERT INTO upload_parts (media_id, n) VALUES (?1, 1)").bind(1, id).run();
  // Read back from the database so that complete() also sees the columns the insert left to their
  // defaults, the role among them.
  complete(*load(id));
  return id;
}

// Decides from the request head, before any body arrives. Refusals are wrapped in a sink and not
// thrown, because the body has to be read before the answer goes out.
std::unique_ptr<BodySink> Uploads::partSink(const HttpRequest& head, qint64 length,
                                            std::optional<std::string> accountId,
                                            std::optional<HttpResponse> refusal) {
  // value() gives an empty string for a missing segment where [] would be out of range; an empty
  // part segment then becomes number 0 and is refused below.
  const std::string mediaId = head.segments.value(3).toStdString();
  const int n = partNumber(head.segments.value(5));
  auto refused = [&](int status, std::string_view code) {
    return std::make_unique<PartSink>(*this, mediaId, n, HttpResponse::error(status, code),
                                      std::nullopt);
  };
  if (refusal) return std::make_unique<PartSink>(*this, mediaId, n, refusal, std::nullopt);
  if (!accountId) return refused(401, "unauthorized");
  if (head.method != "PUT") return refused(405, "method_not_allowed");
  std::optional<Row> row = load(mediaId);
  if (!row || row->ownerId != *accountId) return refused(404, "not_found");
  if (row->state != "open" || n < 1 || n > row->parts()) return refused(400, "invalid");
  // Each part has one exact length: the part size, or for the last one whatever remains.
  if (length != row->partLength(n)) return refused(400, "size_mismatch");
  // The fault is taken last, so a refused request does not use it up.
  return std::make_unique<PartSink>(*this, mediaId, n, std::nullopt, takeFault("part", n));
}

HttpResponse Uploads::storePart(const std::string& mediaId, int n, const QString& tmpPath) {
  // The upload may have been removed or finished while the body came in.
  std::optional<Row> row = load(mediaId);
  if (!row) return HttpResponse::error(404, "not_found");
  if (row->state != "open") return HttpResponse::error(400, "invalid");
  const QString path = partPath(mediaId, n);
  // QFile::rename does not overwrite, so a part sent again needs its earlier file out of the way.
  QFile::remove(path);
  if (!QFile::rename(tmpPath, path)) return HttpResponse::error(500, "internal");
  // Written after the rename, so that a row stands for a file in place. REPLACE lets the same part
  // arrive twice.
  db_.query("INSERT OR REPLACE INTO upload_parts (media_id, n) VALUES (?1, ?2)")
      .bind(1, mediaId)
      .bind(2, n)
      .run();
  taken_[mediaId].push_back(n);
  return HttpResponse::json(200, okJson());
}

HttpResponse Uploads::complete(const Row& row) {
  if (auto fault = takeFault("complete", 0)) return faultAnswer(*fault);
  // A failed upload has two histories. One that did not decode still has its parts and is answered
  // with its state below; one whose removal dropped the files is reported as not found.
  if (row.state == "failed" && !hasData(row)) throw ApiError(404, "not_found");
  // Completing again repeats the current state and does not start a second processing run.
  if (row.state != "open")
    return HttpResponse::json(200, Json{{"ok", true}, {"state", row.state}, {"mime", row.mime}});
  const std::vector<int> parts = received(row.id);
  // The 409 lists the parts held, so the client can send just the missing ones and complete again.
  if (static_cast<int>(parts.size()) != row.parts()) {
    Json held = Json::array();
    for (int n : parts) held.push_back(n);
    return HttpResponse::json(409, Json{{"error", "parts_missing"}, {"received", held}});
  }
  std::int64_t total = 0;
  // Measures the files themselves, so a part cut short or gone from the folder is noticed even
  // though its row exists.
  for (int n : parts) total += QFileInfo(partPath(row.id, n)).size();
  if (total != row.size) throw ApiError(400, "size_mismatch");
  if (row.role == "avatar" && !avatarFits(row)) {
    // What arrived is not the square picture announced: nothing of it is kept.
    discard(row.id);
    throw ApiError(400, "invalid");
  }
  // A file is kept as it came; everything else is looked into first.
  const std::string state = row.kind == "file" ? "ready" : "processing";
  // The state must be stored before the job starts, since processed() ignores a result for a row
  // that is not "processing". Only a voice message gets a transcript state; for other kinds it
  // stays NULL.
  db_.query("UPDATE uploads SET state = ?2, transcript = ?3 WHERE id = ?1")
      .bind(1, row.id)
      .bind(2, state)
      .bind(3, row.kind == "voice" ? std::optional<std::string>("pending") : std::nullopt)
      .run();
  if (state == "processing") {
    // The callback runs after this request is over, so it captures a copy of the id and not the
    // row. It also holds this, so the Uploads object must still exist when the job ends.
    processor_->start(ProcessJob{.mediaId = row.id,
                                 .kind = row.kind,
                                 .data = dataOf(row),
                                 .thumbPath = derivedPath(row.id, "thumb.jpg"),
                                 .mp4Path = derivedPath(row.id, "mp4"),
                                 .speechPath = derivedPath(row.id, "speech.mp3")},
                      [this, id = row.id](const Processed& result) { processed(id, result); });
  }
  // Fires for "processing" as well as "ready"; processed() fires it again with the outcome.
  if (mediaChanged_) mediaChanged_(row.id);
  return HttpResponse::json(200, Json{{"ok", true}, {"state", state}, {"mime", row.mime}});
}

void Uploads::processed(const std::string& mediaId, const Processed& result) {
  std::optional<Row> row = load(mediaId);
  // Removed, or ended as a view-once item, while it was looked into.
  if (!row || row->state != "processing") return;
  std::optional<std::string> waveform;
  // Stored as JSON text, so levels 3, 7 and 2 become "[3,7,2]"; without levels the column is set
  // to NULL.
  if (!result.waveform.empty()) {
    Json levels = Json::array();
    for (int level : result.waveform) levels.push_back(level);
    waveform = levels.dump();
  }
  std::optional<std::string> transcript = row->transcript;
  // A failed voice message is "failed", a silent one "empty", any other "done". Other kinds keep
  // the value they had.
  if (row->kind == "voice") transcript = !result.ok ? "failed" : result.silent ? "empty" : "done";
  // COALESCE lets measured values fill gaps only: an announced width of 800 stays even if 640 was
  // measured. The waveform, transcript and speech length are overwritten.
  auto update = db_.query(
      "UPDATE uploads SET state = ?2, width = COALESCE(width, ?3), height = COALESCE(height, ?4), "
      "duration_ms = COALESCE(duration_ms, ?5), waveform = ?6, transcript = ?7, speech_ms = ?8 "
      "WHERE id = ?1");
  update.bind(1, mediaId).bind(2, result.ok ? "ready" : "failed");
  bindOpt(update, 3, result.width);
  bindOpt(update, 4, result.height);
  bindOpt(update, 5, result.durationMs);
  update.bind(6, waveform).bind(7, transcript);
  bindOpt(update, 8, result.speechMs);
  update.run();
  // The parts of failed media are kept, which is how complete() can still answer with its state.
  if (!result.ok) {
    serviceLog(QStringLiteral("uploads"),
               QStringLiteral("media that does not decode as a %1 failed")
                   .arg(QString::fromStdString(row->kind)));
  }
  // Called after the update, so a hook that reads the upload sees the new state.
  if (mediaChanged_) mediaChanged_(mediaId);
}

// Answers 200 in each case, but the effect differs: an upload no message uses disappears with its
// files, an attached one still open loses its files and fails, and an attached one past that stage
// is left untouched.
HttpResponse Uploads::remove(const Row& row) {
  const bool attached =
      db_.query("SELECT 1 FROM messages WHERE media_id = ?1").bind(1, row.id).next();
  // Media that a message shows stays; an attached upload that never finished fails.
  if (attached && row.state != "open") return HttpResponse::json(200, okJson());
  dropFiles(row.id);
  if (attached) {
    // The row stays because a message still refers to its id; the hook then lets that message show
    // the failure.
    db_.query("UPDATE uploads SET state = 'failed' WHERE id = ?1").bind(1, row.id).run();
    if (mediaChanged_) mediaChanged_(row.id);
  } else {
    db_.query("DELETE FROM uploads WHERE id = ?1").bind(1, row.id).run();
  }
  return HttpResponse::json(200, okJson());
}

}  // namespace mirelvoss::localservice
