// Outgoing files: a file message is queued without media and its file copied into the pending
// folder (under the client id, as "<id>.part" while copying); a resumable upload of the copy
// runs through the media subsystem's engine, at most three at once. As soon as the service
// has opened the upload, the media id goes into the queued event and the message goes out
// while the parts are still on their way. The copy stays while the thread shows the message
// as processing. Uploads that were running when the program stopped resume at the next start
// from their media id and the parts the service holds.
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "app/core/log/log.h"
#include "app/core/sync/sync.h"
#include "app/gen/json_text.h"
#include "base/async.h"
#include "base/durable_file.h"
#include "base/private_folder.h"

namespace mirelvoss {

namespace {

// The whole numbers of a JSON array text; none when it does not read as one.
std::vector<int> ints(const std::string& text) {
  // Reads a row's stored parts back when an upload resumes. Items that are not whole numbers are
  // skipped, and a text that does not decode leaves the list empty: [1,"x",3] gives 1 and 3.
  std::vector<int> out;
  try {
    const Json list = decodeJson(text);
    if (!list.is_array()) return out;
    for (const Json& item : list) {
      if (item.is_number_integer()) out.push_back(item.get<int>());
    }
  } catch (const json::FormatError&) {
  }
  return out;
}

// The reverse of ints. The upload listener compares these texts, so the same parts in the same
// order count as no change.
std::string intsText(const std::vector<int>& numbers) {
  Json list = Json::array();
  for (int n : numbers) list.push_back(n);
  return list.dump();
}

// The code a file-system error carries, as the log lines print it.
QString codeOf(const std::exception_ptr& error) {
  // The type behind an exception_ptr can only be seen by throwing it again. An error that is not a
  // file-system error carries no code and prints as "null".
  try {
    std::rethrow_exception(error);
  } catch (const std::filesystem::filesystem_error& e) {
    return QString::number(e.code().value());
  } catch (...) {
  }
  return QStringLiteral("null");
}

// Keeps a whole number recognisable as a double: 0 prints as "0.0" and 1 as "1.0", while 0.5 and a
// number in exponent form stay as Qt writes them.
QString doubleText(double value) {
  QString text = QString::number(value);
  if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

UploadView viewOf(const Upload& upload) {
  return {upload.state(), upload.progress(), upload.problem()};
}

}  // namespace

QString UploadView::toString() const {
  QString text =
      QStringLiteral("UploadView(") + nameOf(state) + QStringLiteral(", ") + doubleText(progress);
  if (problem) text += QStringLiteral(", ") + nameOf(*problem);
  return text + ')';
}

// ---- what the screens call ----

QCoro::Task<std::string> ChatSync::sendMedia(std::string chatId, MediaDraft draft) {
  // A picked file may not pass as a voice message: the kind "voice" becomes "file" here, so that
  // kind is only given to rows made by sendVoice.
  OutboxFilesCompanion file{.kind = draft.kind == "voice" ? std::string("file") : draft.kind,
                            .mime = draft.mime,
                            .name = draft.name,
                            .width = draft.width,
                            .height = draft.height,
                            .durationMs = draft.durationMs,
                            .blurhash = draft.blurhash,
                            .waveform = std::optional<std::string>()};
  return sendFile(std::move(chatId), std::move(file), std::move(draft.caption),
                  std::move(draft.path), std::move(draft.replyTo));
}

QCoro::Task<std::string> ChatSync::sendVoice(std::string chatId, VoiceDraft draft) {
  std::optional<std::string> waveform;
  // The bars are stored as JSON array text, so 3, 7, 5 becomes [3,7,5]. A draft without a waveform
  // leaves the column null, which differs from an empty array.
  if (draft.waveform) {
    Json bars = Json::array();
    for (std::int64_t bar : *draft.waveform) bars.push_back(bar);
    waveform = bars.dump();
  }
  OutboxFilesCompanion file{.kind = std::string("voice"),
                            .mime = std::string("audio/mp4"),
                            .name = std::optional<std::string>(),
                            .width = std::optional<std::int64_t>(),
                            .height = std::optional<std::int64_t>(),
                            .durationMs = std::optional<std::int64_t>(draft.durationMs),
                            .blurhash = std::optional<std::string>(),
                            .waveform = waveform};
  return sendFile(std::move(chatId), std::move(file), std::string(), std::move(draft.path),
                  std::move(draft.replyTo));
}

std::optional<UploadView> ChatSync::upload(const std::string& clientId) const {
  auto found = uploadViews_.find(clientId);
  if (found == uploadViews_.end()) return std::nullopt;
  return found->second;
}

Subscription ChatSync::watchUpload(const std::string& clientId,
                                   std::function<void(const std::optional<UploadView>&)> onView) {
  // The uploadChanged signal serves all files, so each watcher filters by its own id and then
  // reads the view as it is now. After a removal that read gives none. Subscribing by itself calls
  // nothing; a caller that needs the present view asks upload() first.
  const QString key = QString::fromStdString(clientId);
  return Subscription::connect(this, &ChatSync::uploadChanged, this,
                               [this, key, clientId, onView](const QString& changed) {
                                 if (changed == key) onView(upload(clientId));
                               });
}

// Refusals and the size check come before the first write, so a call that fails there leaves no
// trace. After that the order is: marks in memory, both rows in one transaction, the waiting view,
// and last the copy, whose end queues the job that starts the upload.
QCoro::Task<std::string> ChatSync::sendFile(std::string chatId, OutboxFilesCompanion file,
                                            std::string caption, QString source,
                                            std::optional<std::string> replyTo) {
  // Holds the engine for the whole coroutine, since its owner may let go of it during any of the
  // awaits below.
  auto self = shared_from_this();
  if (std::optional<DraftProblem> problem = fileDraftProblem(chatId, caption, replyTo)) {
    throw DraftRefused(*problem);
  }
  if (!pendingFolder_) throw std::logic_error("this store sends no files");
  co_await started();
  // A file that is missing or cannot be measured fails the call; nothing is stored.
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(fsPath(source)));
  const QString folder = co_await ensureFolder();

  const std::string clientId = newClientId_();
  // Both marks are set before the rows exist. Once the rows are stored, a job may run before this
  // coroutine goes on: copying_ makes startUploads pass over a file that is not whole yet, and
  // awaitingUpload_ holds back a message that has no media id.
  awaitingUpload_.insert(clientId);
  copying_.insert(clientId);
  ClientMessageSend message{
      .clientId = clientId, .chatId = chatId, .body = caption, .replyTo = replyTo};
  OutboxCompanion row{.clientId = clientId,
                      .chatId = chatId,
                      .event = encodeJson(ClientEvent{message}.toJson()),
                      .created = storeTime(clock_.nowMs())};
  file.clientId = clientId;
  file.chatId = chatId;
  // The copy is named after the client id; keep builds its target path from the same id, so the
  // two must stay equal.
  file.file = clientId;
  file.size = size;
  // One transaction for both rows, because a message without its file row would wait for an upload
  // that nothing starts. The captured references hold because the transaction is awaited while row
  // and file are still in scope.
  auto insert = [&row, &file](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.insertInto(AppDatabase::outbox, row);
    co_await tx.insertInto(AppDatabase::outboxFiles, file);
  };
  std::exception_ptr failure;
  try {
    co_await database_->transaction(insert);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing was stored, so no later step would clear these marks.
    awaitingUpload_.erase(clientId);
    copying_.erase(clientId);
    std::rethrow_exception(failure);
  }
  setUploadView(clientId, UploadView::waiting());
  co_await ensureLoaded(*database_, chatId);

  const std::uint64_t id = nextCopy_++;
  SharedFuture<void> copy = share(keep(clientId, source, folder));
  // Entered before the callback is attached, so that the entry is removed even if the copy has
  // already finished by then. The guard covers an engine destroyed before the copy ends.
  copies_.emplace(id, copy);
  copy.onFinished([guard = QPointer<ChatSync>(this), id] {
    if (guard) guard->copies_.erase(id);
  });
  // A failed copy does not throw here: keep turns it into a failed message, and the caller still
  // gets the client id.
  co_await copy;
  co_return clientId;
}

QCoro::Task<QString> ChatSync::ensureFolder() {
  if (!folder_) {
    SharedFuture<QString> resolving = (*pendingFolder_)();
    const QString folder = co_await resolving;
    // Another call may have resolved the folder during the await; the first result stands.
    if (!folder_) folder_ = folder;
  }
  // Done on each call, also when the path is already known, because deleteAllFiles removes the
  // folder while folder_ keeps its path.
  makePrivateFolder(*folder_);
  co_return QString(*folder_);
}

// ---- the copy ----

QCoro::Task<void> ChatSync::keep(std::string clientId, QString source, QString folder) {
  auto self = shared_from_this();
  // For the client id "a1" the bytes go to "a1.part" and end up as "a1". A file under the bare
  // name is therefore a complete copy, which restoreFiles relies on when it only checks that the
  // file exists.
  const QString target = joinPath(folder, QString::fromStdString(clientId));
  const QString partial = target + QStringLiteral(".part");
  // The bytes are copied off the event loop; the copy is whole, and on the disk, before it
  // takes its name: after a power cut the outbox would otherwise send an empty file.
  SharedFuture<void> copied =
      offTheLoop([from = fsPath(source), to = fsPath(partial), final = fsPath(target)] {
        copyFileDurably(from, to, final);
      });
  // The exception is carried out of the handler because co_await is not allowed inside a catch
  // block, and keepFailed has to be awaited.
  std::exception_ptr failure;
  try {
    co_await copied;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await keepFailed(clientId, partial, failure);
    co_return;
  }
  // Has to happen before the job below runs, since startUploads skips ids that are still being
  // copied.
  copying_.erase(clientId);
  // dropFile has already deleted the row, but at that moment the copy may not have had its final
  // name yet, so the file is removed from this side.
  if (dropped_.contains(clientId)) {
    // Withdrawn while it was being copied.
    deleteCopy(clientId);
    co_return;
  }
  // The job looks at all file rows, not just this one. With the socket down startUploads does
  // nothing and the row waits for a later call.
  enqueue([this](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await startUploads(tx);
    co_await pump(tx);
  });
}

QCoro::Task<void> ChatSync::keepFailed(std::string clientId, QString partial,
                                       std::exception_ptr error) {
  appLog(logarea::kStore, QStringLiteral("could not keep a file to send (%1)").arg(codeOf(error)));
  copying_.erase(clientId);
  awaitingUpload_.erase(clientId);
  std::error_code ignored;
  std::filesystem::remove(fsPath(partial), ignored);
  // After the close the rows stay as they are. At the next start restoreFiles finds an "uploading"
  // row without its copy, and lost marks the message failed then.
  if (closed_) co_return;
  // Both statements in one transaction: without the file row no upload can start, and the failed
  // mark tells why the message does not go out.
  auto fail = [clientId](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.execute("outbox_files", "DELETE FROM outbox_files WHERE client_id = ?1", clientId);
    co_await tx.execute("outbox", "UPDATE outbox SET failed = 1 WHERE client_id = ?1", clientId);
  };
  try {
    co_await database_->transaction(fail);
  } catch (...) {
    appLog(logarea::kStore,
           QStringLiteral("could not mark a file message failed (%1)")
               .arg(QString::fromStdString(errorTypeName(std::current_exception()))));
  }
  // Set even when the transaction failed, so that the bubble does not go on showing a file that
  // waits.
  setUploadView(clientId, UploadView::copyFailed());
  enqueue([this](SqlTransaction& tx) { return pump(tx); });
}

// ---- uploads ----

QCoro::Task<void> ChatSync::startUploads(SqlExecutor& db) {
  // An upload needs the resolved folder, an open socket and a transport. When one is missing the
  // rows are left alone, so the call can simply be repeated later.
  if (closed_ || !folder_ || !socketOpen() || !transport_) co_return;
  const std::vector<OutboxFileRow> rows = co_await db.selectFrom(AppDatabase::outboxFiles, "");
  for (const OutboxFileRow& row : rows) {
    // The engine may have been closed while the rows were being read.
    if (closed_) break;
    // This makes repeated calls harmless: a row whose upload already runs is skipped, as are one
    // whose copy is unfinished, one being withdrawn and one already uploaded.
    if (row.state != "uploading" || uploads_.contains(row.clientId) ||
        copying_.contains(row.clientId) || dropped_.contains(row.clientId)) {
      continue;
    }
    startFor(row);
  }
}

// Expects folder_ to be set and no upload to be running for the row; startUploads checks both. The
// upload reports back in three ways: the listener for progress, opened for the media id and done
// for the end. Database writes go through the queue, because these callbacks have no transaction
// of their own.
void ChatSync::startFor(const OutboxFileRow& row) {
  const std::string clientId = row.clientId;
  UploadInput input{.chatId = row.chatId, .kind = {row.kind}, .mime = row.mime, .size = row.size};
  // What the service need not be told is left out.
  if (row.name && !row.name->empty()) input.name = row.name;
  if (row.width && *row.width >= 1) input.width = row.width;
  if (row.height && *row.height >= 1) input.height = row.height;
  input.durationMs = row.durationMs;
  if (row.blurhash && !row.blurhash->empty()) input.blurhash = row.blurhash;
  std::optional<UploadResume> resume;
  // A stored media id means the service opened this upload in an earlier run. With media id "m7",
  // no part size and received [1,2], it resumes m7 at the default part size with parts 1 and 2
  // counted as there. Without a media id a new upload is opened.
  if (row.mediaId) {
    resume = UploadResume{*row.mediaId, row.partSize.value_or(Upload::kDefaultPartSize),
                          ints(row.received)};
  }
  FileSource source(joinPath(*folder_, QString::fromStdString(row.file)));
  std::shared_ptr<Upload> upload = startUpload(std::move(source), std::move(input),
                                               std::move(resume), slots_, transport_, clock_);

  // The callbacks may outlive both objects. The QPointer turns null with the engine, and the weak
  // pointer keeps the upload from being held alive by its own listener.
  QPointer<ChatSync> self(this);
  std::weak_ptr<Upload> weakUpload = upload;
  // What the listener saw last: the queued flag, and the received parts as stored.
  auto seenQueued = std::make_shared<bool>(false);
  // Shared pointers, because the listener is copied into listen() and also called directly below,
  // and both copies must see the same last values. Starting from the row's text avoids writing
  // back what was just read.
  auto seenReceived = std::make_shared<std::string>(row.received);
  auto listener = [self, weakUpload, clientId, seenQueued, seenReceived] {
    auto current = weakUpload.lock();
    if (!self || !current) return;
    auto running = self->uploads_.find(clientId);
    // Only the upload now registered under this id may report. dropFile and stopUploads take the
    // entry out first, so a late call from a cancelled or halted upload cannot bring a removed
    // view back or queue writes.
    if (running == self->uploads_.end() || running->second.upload != current) return;
    self->setUploadView(clientId, viewOf(*current));
    if (current->state() == UploadState::paused) self->resumeLater(clientId, current);
    // Reacts to both changes of the flag: when the upload begins to wait for one of the three
    // slots, and when it gets one. Each lets the outbox look again.
    if (current->queued() != *seenQueued) {
      *seenQueued = current->queued();
      self->enqueue([s = self.data()](SqlTransaction& tx) { return s->pump(tx); });
    }
    const std::string received = intsText(current->received());
    // Written only when the list of parts changed, so progress within a part costs no database
    // write. After a restart the upload goes on from this list.
    if (received != *seenReceived && current->state() == UploadState::uploading) {
      *seenReceived = received;
      self->enqueue([clientId, received](SqlTransaction& tx) -> QCoro::Task<void> {
        co_await tx.execute("outbox_files",
                            "UPDATE outbox_files SET received = ?1 WHERE client_id = ?2", received,
                            clientId);
      });
    }
  };
  // The entry must exist before the listener is called by hand, because the listener ignores an
  // upload that is not in uploads_. The call shows the current state at once instead of at the
  // first change.
  uploads_[clientId] = Running{upload, upload->listen(listener)};
  listener();

  SharedFuture<UploadOpened> opened = upload->opened();
  opened.onFinished([self, weakUpload, clientId, opened] {
    auto current = weakUpload.lock();
    if (!self || !current || opened.hasError()) return;
    auto running = self->uploads_.find(clientId);
    if (running == self->uploads_.end() || running->second.upload != current) return;
    const UploadOpened value = opened.result();
    // The job holds a strong pointer, so the upload is still there when onOpened runs, possibly
    // after other jobs.
    self->enqueue([s = self.data(), clientId, current, value](SqlTransaction& tx) {
      return s->onOpened(tx, clientId, current, value);
    });
  });
  SharedFuture<UploadEnd> done = upload->done();
  done.onFinished([self, weakUpload, clientId, done] {
    auto current = weakUpload.lock();
    if (!self || !current || done.hasError()) return;
    const UploadEnd end = done.result();
    self->enqueue([s = self.data(), clientId, current, end](SqlTransaction& tx) {
      return s->uploadEnded(tx, clientId, current, end);
    });
  });
}

void ChatSync::resumeLater(const std::string& clientId, const std::shared_ptr<Upload>& upload) {
  // One timer per file: the listener may report the same pause several times, and that must not
  // push the resume further back. A pause thus ends after 30 seconds, or earlier when
  // resumeUploads wakes it.
  if (resumeTimers_.contains(clientId)) return;
  std::weak_ptr<Upload> weakUpload = upload;
  resumeTimers_[clientId] =
      clock_.singleShot(kResumeAfterMs, [self = QPointer<ChatSync>(this), weakUpload, clientId] {
        if (!self) return;
        self->resumeTimers_.erase(clientId);
        auto current = weakUpload.lock();
        if (self->closed_ || !current) return;
        auto running = self->uploads_.find(clientId);
        // A timer that fires while the socket is down does nothing: the next open wakes it.
        if (running != self->uploads_.end() && running->second.upload == current &&
            self->socketOpen()) {
          current->resume();
        }
      });
}

QCoro::Task<void> ChatSync::onOpened(SqlTransaction& tx, std::string clientId,
                                     std::shared_ptr<Upload> upload, UploadOpened opened) {
  const std::optional<OutboxFileRow> row =
      co_await tx.selectOneFrom(AppDatabase::outboxFiles, "WHERE client_id = ?1", clientId);
  if (!row) {
    // The message went while the upload opened: the service's copy goes too.
    upload->cancel();
    co_return;
  }
  // A resumed upload that opens with the values already stored writes nothing.
  if (row->mediaId != opened.mediaId || row->partSize != opened.partSize) {
    co_await tx.execute(
        "outbox_files",
        "UPDATE outbox_files SET media_id = ?1, part_size = ?2 WHERE client_id = ?3",
        opened.mediaId, opened.partSize, clientId);
  }
  const std::optional<OutboxRow> queued = co_await AppDatabase::outboxRow(tx, clientId);
  if (queued) {
    std::optional<Json> event;
    try {
      event = decodeJson(queued->event);
    } catch (const json::FormatError&) {
      // The pump skips and logs a row that does not read.
    }
    // Only an event without media is filled in: a null media becomes {"id":"m7"}. An event that
    // got its id in an earlier run keeps it.
    if (event && event->is_object() && json::field(*event, "media").is_null()) {
      (*event)["media"] = Json{{"id", opened.mediaId}};
      co_await tx.execute("outbox", "UPDATE outbox SET event = ?1 WHERE client_id = ?2",
                          encodeJson(*event), clientId);
    }
  }
  // The message goes out now, while the parts are still being uploaded.
  awaitingUpload_.erase(clientId);
  // Works in the same transaction, so the outbox reads the event with the media id written just
  // above.
  co_await pump(tx);
}

QCoro::Task<void> ChatSync::uploadEnded(SqlTransaction& tx, std::string clientId,
                                        std::shared_ptr<Upload> upload, UploadEnd end) {
  // An upload that was dropped, halted or replaced has no entry of its own any more, and its end
  // must not touch the row.
  auto running = uploads_.find(clientId);
  if (running == uploads_.end() || running->second.upload != upload) co_return;
  uploads_.erase(running);
  resumeTimers_.erase(clientId);
  // Erasing the entry ended the listener, so the final state is put into the view by hand.
  setUploadView(clientId, viewOf(*upload));
  // A cancelled upload leaves the database alone: dropFile deletes the row itself, and onOpened
  // cancels only when the row is already gone.
  if (end == UploadEnd::cancelled) co_return;

  const std::optional<OutboxFileRow> row =
      co_await tx.selectOneFrom(AppDatabase::outboxFiles, "WHERE client_id = ?1", clientId);
  if (!row) co_return;
  if (end == UploadEnd::done) {
    co_await tx.execute("outbox_files",
                        "UPDATE outbox_files SET state = 'uploaded' WHERE client_id = ?1",
                        clientId);
    // The state and this entry both come before the check, because letGoOf looks only at copies
    // listed here and deletes only rows that are "uploaded".
    keptCopies_[clientId] = row->mediaId;
    const bool showing = co_await stillShowing(tx, clientId, row->mediaId);
    if (!showing) co_await letGoOf(tx, clientId, std::nullopt);
    co_return;
  }
  // Failed: the copy and the file row go. A message that never had its media id is marked
  // failed; one that went out with it stays as it is, and the view tells of the failure.
  deleteCopy(row->file);
  const std::optional<OutboxRow> queued = co_await AppDatabase::outboxRow(tx, clientId);
  co_await tx.execute("outbox_files", "DELETE FROM outbox_files WHERE client_id = ?1", clientId);
  if (!row->mediaId && queued && !queued->cancelled) {
    co_await tx.execute("outbox", "UPDATE outbox SET failed = 1 WHERE client_id = ?1", clientId);
  }
  awaitingUpload_.erase(clientId);
  co_await pump(tx);
}

// A message still in the outbox shows its copy unless it was cancelled. Otherwise the stored
// message decides: the media states "ready" and "failed" end the need for the copy, another state
// keeps it. A message that is not stored or does not read counts as not showing.
QCoro::Task<bool> ChatSync::stillShowing(SqlExecutor& db, std::string clientId,
                                         std::optional<std::string> mediaId) {
  const std::optional<OutboxRow> queued = co_await AppDatabase::outboxRow(db, clientId);
  if (queued) co_return !queued->cancelled;
  // The media id is a second way to find a message stored without this client id. When it is null
  // only the client id counts.
  const std::optional<SqlRow> stored = co_await db.selectOne(
      "SELECT json FROM messages WHERE client_id = ?1 OR (?2 IS NOT NULL AND "
      "json_extract(json, '$.media.id') = ?2) LIMIT 1",
      clientId, mediaId);
  if (!stored) co_return false;
  try {
    const Json message = decodeJson(stored->text(0));
    if (!message.is_object()) co_return false;
    const Json& media = json::field(message, "media");
    if (!media.is_object()) co_return false;
    const Json& state = json::field(media, "state");
    co_return !(state == "ready" || state == "failed");
  } catch (const json::FormatError&) {
    co_return false;
  }
}

QCoro::Task<void> ChatSync::letGoOf(SqlExecutor& db, std::optional<std::string> clientId,
                                    std::optional<std::string> mediaId) {
  std::vector<std::string> ids;
  // The ids are collected first because the loop below erases from the map and awaits in between.
  // Testing mediaId before comparing keeps an empty argument from matching entries that have no
  // media id.
  for (const auto& [id, media] : keptCopies_) {
    if (id == clientId || (mediaId && media == mediaId)) ids.push_back(id);
  }
  for (const std::string& id : ids) {
    keptCopies_.erase(id);
    const std::optional<OutboxFileRow> row =
        co_await db.selectOneFrom(AppDatabase::outboxFiles, "WHERE client_id = ?1", id);
    // A file still on its way is never let go of here.
    if (!row || row->state != "uploaded") continue;
    co_await db.execute("outbox_files", "DELETE FROM outbox_files WHERE client_id = ?1", id);
    const std::string file = row->file;
    // The copy is deleted in a later job, after its row. Should the program stop in between,
    // restoreFiles finds a file without a row and removes it as a leftover.
    enqueue([this, file](SqlTransaction&) -> QCoro::Task<void> {
      deleteCopy(file);
      co_return;
    });
  }
}

QCoro::Task<void> ChatSync::dropFile(SqlExecutor& db, std::string clientId) {
  std::shared_ptr<Upload> upload;
  // Taken out of the map before cancel() is called, so that the listener ignores what the
  // cancelled upload still reports.
  if (auto running = uploads_.find(clientId); running != uploads_.end()) {
    upload = running->second.upload;
    uploads_.erase(running);
  }
  resumeTimers_.erase(clientId);
  const std::optional<OutboxFileRow> row =
      co_await db.selectOneFrom(AppDatabase::outboxFiles, "WHERE client_id = ?1", clientId);
  // An id with no upload, row or copy under way is not a file message, and nothing is marked for
  // it.
  if (!upload && !row && !copying_.contains(clientId)) co_return;
  // Tells a copy still being made to delete itself when it finishes, and startUploads to skip a
  // row it had already read.
  dropped_.insert(clientId);
  awaitingUpload_.erase(clientId);
  keptCopies_.erase(clientId);
  if (upload) {
    upload->cancel();  // removed at the service when it had opened
  } else if (row && row->mediaId && row->state == "uploading") {
    // The upload was opened in an earlier run and is not running now, so there is no object to
    // cancel and the service is asked directly. An "uploaded" row is left out, as its upload is
    // complete.
    giveUp(*row->mediaId);
  }
  if (row) {
    co_await db.execute("outbox_files", "DELETE FROM outbox_files WHERE client_id = ?1", clientId);
    deleteCopy(row->file);
  }
  // The view is erased before the signal, so watchers read none. For an id that had no view
  // nothing is emitted.
  if (uploadViews_.erase(clientId) > 0 && !streamsClosed_) {
    emit uploadChanged(QString::fromStdString(clientId));
  }
}

bool ChatSync::uploadQueued(const std::string& clientId) const {
  auto running = uploads_.find(clientId);
  return running != uploads_.end() && running->second.upload->queued();
}

void ChatSync::resumeUploads() {
  for (const auto& [clientId, running] : uploads_) {
    if (running.upload->state() == UploadState::paused) running.upload->resume();
  }
}

void ChatSync::stopUploads() {
  // The service keeps them; the rows keep their media ids and parts for the next run.
  std::map<std::string, Running> running = std::exchange(uploads_, {});
  // The map was emptied before this loop, so the halted uploads find no entry when they report,
  // and their rows keep the state "uploading" for restoreFiles.
  for (auto& [clientId, each] : running) each.upload->halt();
}

// ---- start ----

QCoro::Task<void> ChatSync::restoreFiles() {
  const std::vector<OutboxFileRow> rows =
      co_await database_->selectFrom(AppDatabase::outboxFiles, "");
  // A file message whose upload never opened has no media id in its event yet: it waits.
  for (const OutboxFileRow& row : rows) {
    // Done before the folder check, so that such messages are held back even when this store has
    // no pending folder.
    if (row.state == "uploading" && !row.mediaId) awaitingUpload_.insert(row.clientId);
  }
  if (!pendingFolder_) co_return;
  QString folder;
  // The folder is created only when a row needs it. Without rows it is merely located, and swept
  // if it is there.
  if (!rows.empty()) {
    folder = co_await ensureFolder();
  } else {
    SharedFuture<QString> resolving = (*pendingFolder_)();
    folder = co_await resolving;
    folder_ = folder;
    if (!QFileInfo(folder).isDir()) co_return;
  }

  std::set<QString> kept;
  for (const OutboxFileRow& row : rows) {
    const QString name = QString::fromStdString(row.file);
    const bool exists = QFileInfo(joinPath(folder, name)).isFile();
    if (row.state == "uploading") {
      if (exists) {
        kept.insert(name);
        // No upload starts here. The file shows as waiting until startUploads runs with the socket
        // open.
        setUploadView(row.clientId, UploadView::waiting());
      } else {
        co_await lost(row);
      }
    } else if (row.state == "uploaded") {
      // An uploaded row without its copy has nothing left to show, so it is deleted like one whose
      // message is done processing.
      bool showing = false;
      if (exists) showing = co_await stillShowing(*database_, row.clientId, row.mediaId);
      if (showing) {
        kept.insert(name);
        keptCopies_[row.clientId] = row.mediaId;
      } else {
        co_await database_->execute("outbox_files", "DELETE FROM outbox_files WHERE client_id = ?1",
                                    row.clientId);
      }
    }
  }
  // Leftovers: ".part" files of copies cut short, copies of rows just deleted, strays.
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
    // With one waiting row "a1" and the files "a1", "a1.part" and "b2", only "a1" stays. sendFile
    // waits for the start, so no new copy can be in the folder during this sweep.
    if (!kept.contains(entry.fileName())) deleteCopy(entry.fileName().toStdString());
  }
}

QCoro::Task<void> ChatSync::lost(OutboxFileRow row) {
  appLog(logarea::kStore, QStringLiteral("a file waiting to go up is gone"));
  awaitingUpload_.erase(row.clientId);
  if (row.mediaId) giveUp(*row.mediaId);
  const std::string clientId = row.clientId;
  const bool opened = row.mediaId.has_value();
  auto forget = [clientId, opened](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.execute("outbox_files", "DELETE FROM outbox_files WHERE client_id = ?1", clientId);
    const std::optional<OutboxRow> queued = co_await AppDatabase::outboxRow(tx, clientId);
    // A message that already went out with its media id stays as it is.
    if (queued && !queued->cancelled && (!opened || queued->attempts < 1)) {
      co_await tx.execute("outbox", "UPDATE outbox SET failed = 1 WHERE client_id = ?1", clientId);
    }
  };
  co_await database_->transaction(forget);
}

QCoro::Task<void> ChatSync::deleteAllFiles() {
  if (!pendingFolder_) co_return;
  // The rows decide whether there is anything to delete, so this has to run before they are
  // cleared.
  const std::optional<SqlRow> any =
      co_await database_->selectOne("SELECT 1 FROM outbox_files LIMIT 1");
  if (!any) co_return;
  std::error_code error;
  try {
    const QString folder = co_await ensureFolder();
    // This overload reports through the error code, while preparing the folder may throw. Both end
    // in the same log line, and a failure does not stop the caller.
    std::filesystem::remove_all(fsPath(folder), error);
  } catch (const std::filesystem::filesystem_error& e) {
    error = e.code();
  }
  if (error) {
    appLog(logarea::kStore,
           QStringLiteral("could not delete the pending files (%1)").arg(error.value()));
  }
}

// ---- small operations ----

void ChatSync::giveUp(const std::string& mediaId) {
  // The request is sent without anyone waiting for its answer, so a local withdrawal does not
  // depend on the network.
  if (!transport_) return;
  detached(transport_->json(QStringLiteral("DELETE"), uploadPath(mediaId), std::nullopt),
           [](const QString&) {});
}

void ChatSync::deleteCopy(const std::string& name) {
  if (!folder_) return;
  std::error_code error;
  // A file that does not exist is no error for this call, so a copy may be dropped before it was
  // ever completed.
  std::filesystem::remove(fsPath(joinPath(*folder_, QString::fromStdString(name))), error);
  if (error) {
    appLog(logarea::kStore, QStringLiteral("could not delete a sent file (%1)").arg(error.value()));
  }
}

void ChatSync::setUploadView(const std::string& clientId, const UploadView& view) {
  auto found = uploadViews_.find(clientId);
  // Upload listeners report often; an unchanged view is filtered out here and emits nothing. A
  // changed one is stored before the signal, because watchers read it back through upload().
  if (found != uploadViews_.end() && found->second == view) return;
  uploadViews_[clientId] = view;
  if (!streamsClosed_) emit uploadChanged(QString::fromStdString(clientId));
}

}  // namespace mirelvoss
