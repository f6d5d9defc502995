#pragma once
// The local database: the file "mirelvoss.sqlite" in the application data folder, with six
// tables and three indexes, schema version 4. Its users are the sync engine and the chat list;
// besides the typed queries below they run their own statements through the SQL layer
// (base/sql/sql_database.h), naming the tables they change.
//
//   auto db = AppDatabase::app(dataFolder);            // opens at the first statement
//   std::optional<std::string> owner = co_await db->metaValue();
//   co_await db->transaction([&](SqlTransaction& tx) -> QCoro::Task<> {
//     auto row = co_await AppDatabase::outboxRow(tx, clientId);   // typed queries in a transaction
//     ...
//   });
//
// Opening creates the schema of a new file, adds outbox_files to a version-1 file and the
// message columns that the overview reads to a version-1 or -2 file (filled from each row's
// JSON, in the same transaction), leaves a file of a newer version as it is, and sets the
// write-ahead log with full syncs, secure_delete and a 5 s busy timeout; the file and its
// companions are made 0600. A file that SQLite cannot read is kept aside as
// "mirelvoss.sqlite.unreadable" and a new file is started (logged), so the store always opens; the
// wipe deletes the kept file too.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/db/chat_changes.h"
#include "app/core/db/tables.h"
#include "base/sql/sql_database.h"

namespace mirelvoss {

class AppDatabase : public SqlDatabase {
 public:
  static constexpr int kSchemaVersion = 4;
  static constexpr const char* kFileName = "mirelvoss.sqlite";
  static constexpr const char* kOwnerKey = "owner";

  // The tables, in the order they are created, and the index.
  static const SqlTable<ChatRow, ChatsCompanion> chats;
  static const SqlTable<MessageRow, MessagesCompanion> messages;
  static const SqlTable<CursorRow, CursorsCompanion> cursors;
  static const SqlTable<OutboxRow, OutboxCompanion> outbox;
  static const SqlTable<OutboxFileRow, OutboxFilesCompanion> outboxFiles;
  static const SqlTable<MetaRow, MetaCompanion> meta;
  static constexpr const char* messagesByChat = "messages_by_chat";
  static constexpr const char* messagesTheirs = "messages_theirs";

  // The database of the application: kFileName in the data folder.
  static std::shared_ptr<AppDatabase> app(const QString& dataFolder);
  // The file of the database in a folder.
  static QString fileIn(const QString& folder);

  explicit AppDatabase(QString file);

  // The chats that writes touched, for batches that read only those (worker thread only).
  const std::shared_ptr<ChatChanges>& chatChanges() const { return changes_; }

  // Typed queries, on the database or, with an executor, inside a transaction.
  static QCoro::Task<std::optional<OutboxRow>> outboxRow(SqlExecutor& on, std::string clientId);
  QCoro::Task<std::optional<OutboxRow>> outboxRow(std::string clientId) {
    return outboxRow(*this, std::move(clientId));
  }
  // Every outbox row, position ascending.
  static QCoro::Task<std::vector<OutboxRow>> outboxRows(SqlExecutor& on);
  QCoro::Task<std::vector<OutboxRow>> outboxRows() { return outboxRows(*this); }
  static QCoro::Task<std::optional<MessageRow>> messageRow(SqlExecutor& on, std::string id);
  QCoro::Task<std::optional<MessageRow>> messageRow(std::string id) {
    return messageRow(*this, std::move(id));
  }
  // Every stored message of the chat, seq ascending.
  static QCoro::Task<std::vector<MessageRow>> messageRows(SqlExecutor& on, std::string chatId);
  QCoro::Task<std::vector<MessageRow>> messageRows(std::string chatId) {
    return messageRows(*this, std::move(chatId));
  }
  static QCoro::Task<std::optional<CursorRow>> cursor(SqlExecutor& on, std::string chatId);
  QCoro::Task<std::optional<CursorRow>> cursor(std::string chatId) {
    return cursor(*this, std::move(chatId));
  }
  // The account the local data belongs to (meta "owner").
  static QCoro::Task<std::optional<std::string>> metaValue(SqlExecutor& on);
  QCoro::Task<std::optional<std::string>> metaValue() { return metaValue(*this); }
  static QCoro::Task<void> setMeta(SqlExecutor& on, std::string value);
  QCoro::Task<void> setMeta(std::string value) { return setMeta(*this, std::move(value)); }
  // Deletes every row of the six tables in one transaction.
  static QCoro::Task<void> clearAll(SqlExecutor& on);
  QCoro::Task<void> clearAll() { return clearAll(*this); }

  // Clears, closes and deletes the file with its companions; a failure to clear or to
  // delete a file is logged and the wipe goes on; a failure to close is thrown.
  QCoro::Task<void> wipe();

 private:
  AppDatabase(QString file, std::shared_ptr<ChatChanges> changes);

  std::shared_ptr<ChatChanges> changes_;
};

}  // namespace mirelvoss
