#include "app/core/db/database.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <QDir>

#include "app/core/db/folders.h"
#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

const SqlTable<ChatRow, ChatsCompanion> AppDatabase::chats{"chats", {"id", "position", "json"}};
const SqlTable<MessageRow, MessagesCompanion> AppDatabase::messages{
    "messages", {"id", "chat_id", "seq", "rev", "client_id", "json"}};
const SqlTable<CursorRow, CursorsCompanion> AppDatabase::cursors{
    "cursors", {"chat_id", "rev", "read_seq", "cleared_seq"}};
const SqlTable<OutboxRow, OutboxCompanion> AppDatabase::outbox{
    "outbox",
    {"position", "client_id", "chat_id", "event", "attempts", "created", "failed", "cancelled",
     "message_id"}};
const SqlTable<OutboxFileRow, OutboxFilesCompanion> AppDatabase::outboxFiles{
    "outbox_files",
    {"client_id", "chat_id", "file", "kind", "mime", "size", "name", "width", "height",
     "duration_ms", "blurhash", "waveform", "media_id", "part_size", "received", "state"}};
const SqlTable<MetaRow, MetaCompanion> AppDatabase::meta{"meta", {"key", "value"}};

namespace {

const char* const kCreateChats =
    "CREATE TABLE IF NOT EXISTS chats (id TEXT NOT NULL PRIMARY KEY, position INTEGER NOT NULL, "
    "json TEXT NOT NULL)";
const char* const kCreateMessages =
    "CREATE TABLE IF NOT EXISTS messages (id TEXT NOT NULL PRIMARY KEY, chat_id TEXT NOT NULL, "
    "seq INTEGER NOT NULL, rev INTEGER NOT NULL, client_id TEXT NULL, json TEXT NOT NULL, "
    "sender_id TEXT NULL, kind TEXT NULL, call_outcome TEXT NULL)";
const char* const kCreateCursors =
    "CREATE TABLE IF NOT EXISTS cursors (chat_id TEXT NOT NULL PRIMARY KEY, rev INTEGER NOT NULL "
    "DEFAULT 0, read_seq INTEGER NOT NULL DEFAULT 0, cleared_seq INTEGER NOT NULL DEFAULT 0)";
const char* const kCreateOutbox =
    "CREATE TABLE IF NOT EXISTS outbox (position INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "client_id TEXT NOT NULL UNIQUE, chat_id TEXT NOT NULL, event TEXT NOT NULL, attempts "
    "INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL, failed INTEGER NOT NULL DEFAULT 0 CHECK "
    "(\"failed\" IN (0, 1)), cancelled INTEGER NOT NULL DEFAULT 0 CHECK (\"cancelled\" IN (0, "
    "1)), message_id TEXT NULL)";
const char* const kCreateOutboxFiles =
    "CREATE TABLE IF NOT EXISTS outbox_files (client_id TEXT NOT NULL PRIMARY KEY, chat_id TEXT "
    "NOT NULL, file TEXT NOT NULL, kind TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT "
    "NULL, name TEXT NULL, width INTEGER NULL, height INTEGER NULL, duration_ms INTEGER NULL, "
    "blurhash TEXT NULL, waveform TEXT NULL, media_id TEXT NULL, part_size INTEGER NULL, "
    "received TEXT NOT NULL DEFAULT '[]', state TEXT NOT NULL DEFAULT 'uploading')";
const char* const kCreateMeta =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)";
const char* const kCreateMessagesByChat =
    "CREATE INDEX messages_by_chat ON messages (chat_id, seq)";
// Covers the overview's read of the other side's messages of a chat above a sequence number.
const char* const kCreateMessagesTheirs =
    "CREATE INDEX messages_theirs ON messages (chat_id, seq, sender_id, kind, call_outcome)";

// Serves the reads of one chat's queued messages (its thread, the newest for the overview)
// without going through the whole outbox.
const char* const kCreateOutboxByChat = "CREATE INDEX outbox_by_chat ON outbox (chat_id, position)";

// Version 3 keeps three values of a message's JSON in plain columns as well, so the overview
// reads them from an index: "$.senderId", "$.kind" and "$.call.outcome", each when it is a
// text, else null (the writers of the sync engine fill them the same way, sync_rows.h).
#define MV_JSON_TEXT(path)                                      \
  "CASE WHEN json_valid(json) THEN CASE json_type(json, '" path \
  "') WHEN 'text' THEN "                                        \
  "json_extract(json, '" path "') END END"
const char* const kAddMessageColumns[] = {
    "ALTER TABLE messages ADD COLUMN sender_id TEXT NULL",
    "ALTER TABLE messages ADD COLUMN kind TEXT NULL",
    "ALTER TABLE messages ADD COLUMN call_outcome TEXT NULL",
    "UPDATE messages SET sender_id = " MV_JSON_TEXT("$.senderId") ", kind = " MV_JSON_TEXT(
        "$.kind") ", call_outcome = " MV_JSON_TEXT("$.call.outcome"),
    kCreateMessagesTheirs,
};
#undef MV_JSON_TEXT

// Runs once per connection, before its first statement. The schema change and the new
// version are one transaction, so a file is never left half migrated: a run that ends in the
// middle leaves the old version, which the next opening migrates again.
void openAppDatabase(SqlConnection& c, ChatChanges& changes) {
  const std::int64_t version = c.select("PRAGMA user_version").front().integer(0);
  if (version < AppDatabase::kSchemaVersion) {
    c.execute("BEGIN IMMEDIATE");
    try {
      if (version == 0) {
        for (const char* create :
             {kCreateChats, kCreateMessages, kCreateCursors, kCreateOutbox, kCreateOutboxFiles,
              kCreateMeta, kCreateMessagesByChat, kCreateMessagesTheirs, kCreateOutboxByChat}) {
          c.execute(create);
        }
      } else {
        if (version == 1) c.execute(kCreateOutboxFiles);
        if (version <= 2) {
          for (const char* step : kAddMessageColumns) c.execute(step);
        }
        c.execute(kCreateOutboxByChat);
      }
      c.execute("PRAGMA user_version = 4");
      c.execute("COMMIT");
    } catch (...) {
      if (c.inTransaction()) c.execute("ROLLBACK");
      throw;
    }
  }
  // A newer file (a later version of the application wrote it) is used as it is.
  // The write-ahead log makes a commit one append; FULL syncs it, so a commit survives a
  // power loss.
  c.execute("PRAGMA journal_mode = WAL");
  c.execute("PRAGMA synchronous = FULL");
  c.execute("PRAGMA secure_delete = ON");
  c.execute("PRAGMA busy_timeout = 5000");
  changes.follow(c);
}

// The file and its companions are this user's alone; SQLite makes the companions with the
// file's own mode, so the file is made private before the first write makes them.
void keepPrivate(const QString& file) {
  if (file.startsWith(QLatin1Char(':'))) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ignored;  // a file that is not there is not made
    std::filesystem::permissions(
        fsPath(file + QString::fromLatin1(suffix)),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
  }
}

QString typeOf(const std::exception_ptr& error) {
  return QString::fromStdString(errorTypeName(error));
}

}  // namespace

QString AppDatabase::fileIn(const QString& folder) {
  return joinPath(folder, QString::fromLatin1(kFileName));
}

std::shared_ptr<AppDatabase> AppDatabase::app(const QString& folder) {
  return std::make_shared<AppDatabase>(fileIn(folder));
}

AppDatabase::AppDatabase(QString file)
    : AppDatabase(std::move(file), std::make_shared<ChatChanges>()) {}

AppDatabase::AppDatabase(QString file, std::shared_ptr<ChatChanges> changes)
    : SqlDatabase(SqlDatabaseOptions{
          .file = file,
          .onOpen =
              [file, changes](SqlConnection& c) {
                keepPrivate(file);
                openAppDatabase(c, *changes);
              },
          .moveAsideUnreadable = true,
          .onNotice = [](const QString& text) { appLog(QStringLiteral("store"), text); },
          .temporaryFolder = QDir::tempPath(),
      }),
      changes_(std::move(changes)) {}

QCoro::Task<std::optional<OutboxRow>> AppDatabase::outboxRow(SqlExecutor& on,
                                                             std::string clientId) {
  return on.selectOneFrom(outbox, "WHERE client_id = ?1", std::move(clientId));
}

QCoro::Task<std::vector<OutboxRow>> AppDatabase::outboxRows(SqlExecutor& on) {
  return on.selectFrom(outbox, "ORDER BY position");
}

QCoro::Task<std::optional<MessageRow>> AppDatabase::messageRow(SqlExecutor& on, std::string id) {
  return on.selectOneFrom(messages, "WHERE id = ?1", std::move(id));
}

QCoro::Task<std::vector<MessageRow>> AppDatabase::messageRows(SqlExecutor& on, std::string chatId) {
  return on.selectFrom(messages, "WHERE chat_id = ?1 ORDER BY seq", std::move(chatId));
}

QCoro::Task<std::optional<CursorRow>> AppDatabase::cursor(SqlExecutor& on, std::string chatId) {
  return on.selectOneFrom(cursors, "WHERE chat_id = ?1", std::move(chatId));
}

QCoro::Task<std::optional<std::string>> AppDatabase::metaValue(SqlExecutor& on) {
  std::optional<MetaRow> row = co_await on.selectOneFrom(meta, "WHERE key = ?1", kOwnerKey);
  if (!row) co_return std::nullopt;
  co_return row->value;
}

QCoro::Task<void> AppDatabase::setMeta(SqlExecutor& on, std::string value) {
  co_await on.execute(meta.name,
                      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE "
                      "SET value = excluded.value",
                      kOwnerKey, std::move(value));
}

QCoro::Task<void> AppDatabase::clearAll(SqlExecutor& on) {
  static const auto clear = [](SqlConnection& c) {
    for (const char* table :
         {chats.name, messages.name, cursors.name, outbox.name, outboxFiles.name, meta.name}) {
      c.execute(std::string("DELETE FROM ") + table);
    }
  };
  return on.batch(SqlTables("chats", "messages", "cursors", "outbox", "outbox_files", "meta"),
                  clear);
}

QCoro::Task<void> AppDatabase::wipe() {
  std::exception_ptr failure;
  try {
    co_await clearAll();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    appLog(QStringLiteral("store"),
           QStringLiteral("could not clear the database before deleting it (%1)")
               .arg(typeOf(failure)));
  }
  co_await close();
  const QString base = file();
  // The companions, then what was kept of an unreadable file: it holds this store's data.
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".unreadable", ".unreadable-wal",
                             ".unreadable-shm", ".unreadable-journal"}) {
    try {
      const std::filesystem::path path = fsPath(base + QString::fromLatin1(suffix));
      if (std::filesystem::exists(path)) std::filesystem::remove(path);
    } catch (...) {
      appLog(QStringLiteral("store"), QStringLiteral("could not delete a database file (%1)")
                                          .arg(typeOf(std::current_exception())));
    }
  }
}

}  // namespace mirelvoss
