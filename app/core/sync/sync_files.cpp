// Where outgoing files join the engine. The file sending (copies in the pending folder,
// resumable uploads, upload views) builds on these: start restores what a previous run left,
// a row whose upload has not opened is held back by the pump, and the outbox's commands drop
// or let go of a message's file. Without it, a store sends text only.
#include <filesystem>
#include <system_error>

#include "app/core/log/log.h"
#include "app/core/sync/sync.h"

namespace mirelvoss {

QCoro::Task<void> ChatSync::restoreFiles() {
  // A file message whose upload never opened has no media id in its event yet: it waits.
  const std::vector<OutboxFileRow> rows =
      co_await database_->selectFrom(AppDatabase::outboxFiles, "");
  for (const OutboxFileRow& row : rows) {
    if (row.state == "uploading" && !row.mediaId) awaitingUpload_.insert(row.clientId);
  }
}

QCoro::Task<void> ChatSync::deleteAllFiles() {
  if (!pendingFolder_) co_return;
  const std::optional<SqlRow> any =
      co_await database_->selectOne("SELECT 1 FROM outbox_files LIMIT 1");
  if (!any) co_return;
  SharedFuture<QString> resolving = (*pendingFolder_)();
  const QString folder = co_await resolving;
  std::error_code error;
  std::filesystem::create_directories(fsPath(folder), error);
  if (!error) std::filesystem::remove_all(fsPath(folder), error);
  if (error) {
    appLog(QStringLiteral("store"),
           QStringLiteral("could not delete the pending files (%1)").arg(error.value()));
  }
}

void ChatSync::startUploads() {}

void ChatSync::resumeUploads() {}

void ChatSync::stopUploads() {}

QCoro::Task<void> ChatSync::dropFile(SqlExecutor&, std::string clientId) {
  awaitingUpload_.erase(clientId);
  keptCopies_.erase(clientId);
  co_return;
}

QCoro::Task<void> ChatSync::letGoOf(SqlExecutor&, std::optional<std::string> clientId,
                                    std::optional<std::string> mediaId) {
  if (keptCopies_.empty()) co_return;
  std::erase_if(keptCopies_, [&](const auto& kept) {
    return kept.first == clientId || (mediaId && kept.second == mediaId);
  });
}

bool ChatSync::uploadQueued(const std::string&) const {
  return false;
}

}  // namespace mirelvoss
