#include "app/core/db/database.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "app/core/db/thread_query.h"
#include "tests/app/core/db/store_log.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

// One line per column: name, type, NOT NULL, default, primary key.
QStringList columnsOf(SqlExecutor& db, const char* table) {
  QStringList columns;
  for (const SqlRow& row : await(db.select(
           "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", table))) {
    columns.append(QStringLiteral("%1 %2%3%4%5")
                       .arg(row.get<QString>(0), row.get<QString>(1),
                            row.flag(2) ? QStringLiteral(" not null") : QString(),
                            row.isNull(3) ? QString() : " default " + row.get<QString>(3),
                            row.integer(4) ? QStringLiteral(" key") : QString()));
  }
  return columns;
}

// The tables and indexes of the file, in the order they were made, without SQLite's own.
QStringList schemaOf(SqlExecutor& db) {
  QStringList names;
  for (const SqlRow& row : await(db.select("SELECT type, name FROM sqlite_schema WHERE name NOT "
                                           "LIKE 'sqlite!_%' ESCAPE '!' ORDER BY rowid"))) {
    names.append(row.get<QString>(0) + " " + row.get<QString>(1));
  }
  return names;
}

QStringList indexOf(SqlExecutor& db, const char* index) {
  QStringList columns;
  for (const SqlRow& row : await(db.select("SELECT name FROM pragma_index_info(?1)", index))) {
    columns.append(row.get<QString>(0));
  }
  return columns;
}

std::int64_t pragma(SqlExecutor& db, const char* name) {
  return await(db.selectOne(std::string("PRAGMA ") + name))->integer(0);
}

class AppDatabaseTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppDatabase> open() { return AppDatabase::app(dir_.path()); }
  QString file() const { return dir_.filePath("mirelvoss.sqlite"); }

  // Writes a file of schema version 1 (no outbox_files) holding one row in each table.
  void writeVersion1File() {
    SqlDatabaseOptions options;
    options.file = file();
    options.onOpen = [](SqlConnection& c) {
      for (const char* sql : {
               "CREATE TABLE chats (id TEXT NOT NULL PRIMARY KEY, position INTEGER NOT NULL, "
               "json TEXT NOT NULL)",
               "CREATE TABLE messages (id TEXT NOT NULL PRIMARY KEY, chat_id TEXT NOT NULL, seq "
               "INTEGER NOT NULL, rev INTEGER NOT NULL, client_id TEXT NULL, json TEXT NOT NULL)",
               "CREATE TABLE cursors (chat_id TEXT NOT NULL PRIMARY KEY, rev INTEGER NOT NULL "
               "DEFAULT 0, read_seq INTEGER NOT NULL DEFAULT 0, cleared_seq INTEGER NOT NULL "
               "DEFAULT 0)",
               "CREATE TABLE outbox (position INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
               "client_id TEXT NOT NULL UNIQUE, chat_id TEXT NOT NULL, event TEXT NOT NULL, "
               "attempts INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL, failed INTEGER NOT "
               "NULL DEFAULT 0 CHECK (\"failed\" IN (0, 1)), cancelled INTEGER NOT NULL DEFAULT 0 "
               "CHECK (\"cancelled\" IN (0, 1)), message_id TEXT NULL)",
               "CREATE TABLE meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)",
               "CREATE INDEX messages_by_chat ON messages (chat_id, seq)",
               "INSERT INTO chats VALUES ('c1', 0, '{\"id\":\"c1\"}')",
               "INSERT INTO messages VALUES ('m1', 'c1', 7, 3, 'k1', '{\"id\":\"m1\"}')",
               "INSERT INTO cursors VALUES ('c1', 3, 7, 1)",
               "INSERT INTO outbox VALUES (5, 'k2', 'c1', '{}', 2, '2024-01-02T03:04:05.678Z', 1, "
               "0, NULL)",
               "INSERT INTO meta VALUES ('owner', 'u1')",
               "PRAGMA user_version = 1",
           }) {
        c.execute(sql);
      }
    };
    SqlDatabase db(options);
    await(db.select("SELECT 1"));
  }

  // The same at version 2, as the previous version of the application left it: with a queued
  // file and messages of either side, a call, and rows whose JSON lacks the values or is not
  // JSON at all.
  void writeVersion2File() {
    writeVersion1File();
    SqlDatabaseOptions options;
    options.file = file();
    options.onOpen = [](SqlConnection& c) { writeVersion2Rows(c); };
    SqlDatabase db(options);
    await(db.select("SELECT 1"));
  }
  static void writeVersion2Rows(SqlConnection& c) {
    for (const char* sql : {
             "PRAGMA journal_mode = WAL",  // as every opening of the previous version left it
             "CREATE TABLE outbox_files (client_id TEXT NOT NULL PRIMARY KEY, chat_id TEXT NOT "
             "NULL, file TEXT NOT NULL, kind TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT "
             "NULL, name TEXT NULL, width INTEGER NULL, height INTEGER NULL, duration_ms INTEGER "
             "NULL, blurhash TEXT NULL, waveform TEXT NULL, media_id TEXT NULL, part_size "
             "INTEGER NULL, received TEXT NOT NULL DEFAULT '[]', state TEXT NOT NULL DEFAULT "
             "'uploading')",
             "INSERT INTO outbox_files (client_id, chat_id, file, kind, mime, size) VALUES "
             "('k2', 'c1', 'k2.jpg', 'photo', 'image/jpeg', 10)",
             "UPDATE messages SET json = '{\"id\":\"m1\",\"senderId\":\"u2\",\"kind\":"
             "\"text\"}'",
             "INSERT INTO messages VALUES ('m2', 'c1', 8, 1, NULL, '{\"id\":\"m2\",\"senderId\""
             ":\"u1\",\"kind\":\"call\",\"call\":{\"outcome\":\"missed\"}}')",
             "INSERT INTO messages VALUES ('m3', 'c1', 9, 1, NULL, 'not json')",
             "INSERT INTO messages VALUES ('m4', 'c1', 10, 1, NULL, '{\"kind\":3,\"call\":null}')",
             "PRAGMA user_version = 2",
         }) {
      c.execute(sql);
    }
  }

  QTemporaryDir dir_;
};

TEST_F(AppDatabaseTest, TheFirstStatementCreatesTheSchemaOfVersion4) {
  auto db = open();
  EXPECT_FALSE(QFileInfo::exists(file()));
  EXPECT_EQ(await(db->metaValue()), std::nullopt);
  EXPECT_TRUE(QFileInfo::exists(file()));

  EXPECT_EQ(schemaOf(*db), QStringList({"table chats", "table messages", "table cursors",
                                        "table outbox", "table outbox_files", "table meta",
                                        "index messages_by_chat", "index messages_theirs",
                                        "index outbox_by_chat"}));
  EXPECT_EQ(
      columnsOf(*db, "chats"),
      QStringList({"id TEXT not null key", "position INTEGER not null", "json TEXT not null"}));
  EXPECT_EQ(columnsOf(*db, "messages"),
            QStringList({"id TEXT not null key", "chat_id TEXT not null", "seq INTEGER not null",
                         "rev INTEGER not null", "client_id TEXT", "json TEXT not null",
                         "sender_id TEXT", "kind TEXT", "call_outcome TEXT"}));
  EXPECT_EQ(columnsOf(*db, "cursors"),
            QStringList({"chat_id TEXT not null key", "rev INTEGER not null default 0",
                         "read_seq INTEGER not null default 0",
                         "cleared_seq INTEGER not null default 0"}));
  EXPECT_EQ(columnsOf(*db, "outbox"),
            QStringList({"position INTEGER not null key", "client_id TEXT not null",
                         "chat_id TEXT not null", "event TEXT not null",
                         "attempts INTEGER not null default 0", "created TEXT not null",
                         "failed INTEGER not null default 0",
                         "cancelled INTEGER not null default 0", "message_id TEXT"}));
  EXPECT_EQ(columnsOf(*db, "outbox_files"),
            QStringList({"client_id TEXT not null key", "chat_id TEXT not null",
                         "file TEXT not null", "kind TEXT not null", "mime TEXT not null",
                         "size INTEGER not null", "name TEXT", "width INTEGER", "height INTEGER",
                         "duration_ms INTEGER", "blurhash TEXT", "waveform TEXT", "media_id TEXT",
                         "part_size INTEGER", "received TEXT not null default '[]'",
                         "state TEXT not null default 'uploading'"}));
  EXPECT_EQ(columnsOf(*db, "meta"), QStringList({"key TEXT not null key", "value TEXT not null"}));
  EXPECT_EQ(indexOf(*db, "messages_by_chat"), QStringList({"chat_id", "seq"}));
  EXPECT_EQ(indexOf(*db, "messages_theirs"),
            QStringList({"chat_id", "seq", "sender_id", "kind", "call_outcome"}));
  EXPECT_EQ(indexOf(*db, "outbox_by_chat"), QStringList({"chat_id", "position"}));

  EXPECT_EQ(pragma(*db, "user_version"), 4);
  EXPECT_EQ(await(db->selectOne("PRAGMA journal_mode"))->text(0), "wal");
  EXPECT_EQ(pragma(*db, "synchronous"), 2);  // FULL
  EXPECT_EQ(pragma(*db, "secure_delete"), 1);
  EXPECT_EQ(pragma(*db, "busy_timeout"), 5000);
}

TEST_F(AppDatabaseTest, AVersion1FileGainsOutboxFilesAndKeepsItsRows) {
  writeVersion1File();
  auto db = open();
  EXPECT_EQ(await(db->metaValue()), "u1");
  EXPECT_EQ(pragma(*db, "user_version"), 4);
  EXPECT_EQ(schemaOf(*db).mid(6), QStringList({"table outbox_files", "index messages_theirs",
                                               "index outbox_by_chat"}));
  EXPECT_TRUE(await(db->selectFrom(AppDatabase::outboxFiles, {})).empty());

  EXPECT_EQ(await(db->selectFrom(AppDatabase::chats, {})),
            std::vector<ChatRow>({{"c1", 0, "{\"id\":\"c1\"}"}}));
  EXPECT_EQ(await(db->messageRows("c1")),
            std::vector<MessageRow>({{"m1", "c1", 7, 3, "k1", "{\"id\":\"m1\"}"}}));
  EXPECT_EQ(await(db->cursor("c1")), (CursorRow{"c1", 3, 7, 1}));
  EXPECT_EQ(await(db->outboxRows()),
            std::vector<OutboxRow>(
                {{5, "k2", "c1", "{}", 2, "2024-01-02T03:04:05.678Z", true, false, {}}}));
}

TEST_F(AppDatabaseTest, AVersion2FileKeepsEveryRowAndFillsTheMessageColumnsFromTheJson) {
  writeVersion2File();
  auto db = open();
  EXPECT_EQ(pragma(*db, "user_version"), 4);
  EXPECT_EQ(indexOf(*db, "outbox_by_chat"), QStringList({"chat_id", "position"}));
  EXPECT_EQ(await(db->metaValue()), "u1");
  EXPECT_EQ(indexOf(*db, "messages_theirs"),
            QStringList({"chat_id", "seq", "sender_id", "kind", "call_outcome"}));
  EXPECT_EQ(await(db->selectFrom(AppDatabase::chats, {})),
            std::vector<ChatRow>({{"c1", 0, "{\"id\":\"c1\"}"}}));
  EXPECT_EQ(await(db->cursor("c1")), (CursorRow{"c1", 3, 7, 1}));
  EXPECT_EQ(await(db->outboxRows()),
            std::vector<OutboxRow>(
                {{5, "k2", "c1", "{}", 2, "2024-01-02T03:04:05.678Z", true, false, {}}}));
  const std::vector<OutboxFileRow> files = await(db->selectFrom(AppDatabase::outboxFiles, {}));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file, "k2.jpg");

  // Each message keeps its row; the columns hold what its JSON holds as text, else nothing.
  std::vector<std::string> seen;
  for (const SqlRow& row : await(db->select("SELECT id, client_id, json, sender_id, kind, "
                                            "call_outcome FROM messages ORDER BY seq"))) {
    auto text = [&row](int column) {
      return row.isNull(column) ? std::string("-") : row.text(column);
    };
    seen.push_back(text(0) + " " + text(1) + " " + text(3) + " " + text(4) + " " + text(5));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"m1 k1 u2 text -", "m2 - u1 call missed", "m3 - - - -",
                                            "m4 - - - -"}));
  EXPECT_EQ(await(db->messageRow("m3"))->json, "not json");
}

TEST_F(AppDatabaseTest, AVersion3FileGainsTheOutboxIndexAndKeepsItsRows) {
  writeVersion2File();
  {
    auto db = open();
    await(db->execute(SqlTables(), "DROP INDEX outbox_by_chat"));
    await(db->execute(SqlTables(), "PRAGMA user_version = 3"));
    await(db->close());
  }
  auto db = open();
  EXPECT_EQ(pragma(*db, "user_version"), 4);
  EXPECT_EQ(indexOf(*db, "outbox_by_chat"), QStringList({"chat_id", "position"}));
  EXPECT_EQ(await(db->metaValue()), "u1");
  EXPECT_EQ(await(db->outboxRows()).size(), 1u);
  EXPECT_EQ(await(db->selectOne("SELECT count(*) FROM messages WHERE sender_id IS NOT NULL"))
                ->integer(0),
            2);
}

TEST_F(AppDatabaseTest, AProcessKilledWhileItMigratesLeavesAFileTheNextStartMigrates) {
  writeVersion2File();
  constexpr int kMessages = 50000;
  // Filling the file and migrating it take long on a busy machine, and are waited for as long
  // as they take (up to the program's own time limit): a shorter limit fails a test that
  // would have passed.
  constexpr int kHeavyMs = 240'000;
  {
    SqlDatabaseOptions options;
    options.file = file();
    SqlDatabase db(options);
    // In one statement, so that SQLite makes the rows itself.
    auto fill = [](SqlConnection& c) {
      c.execute(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
          "INSERT INTO messages SELECT 'x' || i, 'c' || (i % 50), 100 + i, 1, NULL, "
          "'{\"id\":\"x' || i || '\",\"senderId\":\"u' || (i % 2 + 1) || "
          "'\",\"kind\":\"text\",\"body\":\"' || replace(hex(zeroblob(100)), '0', 'b') || "
          "'\"}' FROM n",
          {std::int64_t(kMessages)});
    };
    await(db.batch("messages", fill), kHeavyMs);
  }
  // The child migrates; it is killed once the migration has written into the log, before it
  // commits (the migration writes several times that much).
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QStringLiteral(MIRELVOSS_DB_CHILD), {dir_.path()});
  ASSERT_TRUE(child.waitForStarted());
  const QString wal = file() + "-wal";
  constexpr qint64 kWritten = 2 * 1024 * 1024;
  QElapsedTimer waited;
  waited.start();
  while (QFileInfo(wal).size() < kWritten && child.state() == QProcess::Running &&
         waited.elapsed() < kHeavyMs) {
    QThread::msleep(1);
  }
  child.kill();  // SIGKILL: no chance to tidy up
  ASSERT_TRUE(child.waitForFinished(kHeavyMs));
  ASSERT_GE(QFileInfo(wal).size(), kWritten) << "killed before the migration wrote";
  EXPECT_FALSE(child.readAllStandardOutput().contains("opened"));
  {
    SqlDatabaseOptions options;
    options.file = file();
    SqlDatabase db(options);
    EXPECT_EQ(pragma(db, "user_version"), 2) << "the kill came after the migration";
    EXPECT_EQ(columnsOf(db, "messages").size(), 6);
  }

  // The next start migrates the file again, every row with it.
  auto db = open();
  EXPECT_EQ(await(db->selectOne("PRAGMA user_version"), kHeavyMs)->integer(0), 4);
  EXPECT_EQ(await(db->selectOne("SELECT count(*) FROM messages"))->integer(0), kMessages + 4);
  EXPECT_EQ(await(db->selectOne("SELECT count(*) FROM messages WHERE kind = 'text' AND "
                                "sender_id IN ('u1', 'u2')"))
                ->integer(0),
            kMessages + 1);
  EXPECT_EQ(await(db->outboxRows()).size(), 1u);
  EXPECT_EQ(await(db->selectFrom(AppDatabase::outboxFiles, {})).size(), 1u);
  EXPECT_EQ(await(db->metaValue()), "u1");
}

TEST_F(AppDatabaseTest, EveryWriteStampsTheChatsOfTheRowsItTouched) {
  auto db = open();
  auto since = [&db](ChatChanges::Stamp stamp) {
    auto read = [changes = db->chatChanges(), stamp](SqlConnection&) {
      std::vector<std::string> chats = changes->since(stamp);
      std::sort(chats.begin(), chats.end());
      return std::make_pair(chats, changes->now());
    };
    return await(db->batch(SqlTables(), read));
  };
  auto [none, start] = since(0);
  EXPECT_TRUE(none.empty());
  const MessagesCompanion message{
      .id = "m", .chatId = "c1", .seq = 1, .rev = 1, .clientId = {}, .json = "{}"};
  await(db->insertInto(AppDatabase::messages, message));
  const OutboxCompanion queued{.clientId = "k", .chatId = "c2", .event = "{}", .created = "t"};
  await(db->insertInto(AppDatabase::outbox, queued));
  const CursorsCompanion cursor{.chatId = "c3"};
  await(db->insertInto(AppDatabase::cursors, cursor));
  const ChatsCompanion listed{.id = "c4", .position = 0, .json = "{}"};
  await(db->insertInto(AppDatabase::chats, listed));
  auto [four, afterInserts] = since(start);
  EXPECT_EQ(four, (std::vector<std::string>{"c1", "c2", "c3", "c4"}));

  // A move to another chat stamps both; a delete of every row stamps each.
  await(db->execute("messages", "UPDATE messages SET chat_id = 'c5' WHERE id = 'm'"));
  auto [moved, afterMove] = since(afterInserts);
  EXPECT_EQ(moved, (std::vector<std::string>{"c1", "c5"}));
  await(db->clearAll());
  auto [cleared, end] = since(afterMove);
  EXPECT_EQ(cleared, (std::vector<std::string>{"c2", "c3", "c4", "c5"}));
  EXPECT_TRUE(since(end).first.empty());
}

TEST_F(AppDatabaseTest, AFileOfANewerVersionIsUsedAsItIs) {
  {
    auto db = open();
    await(db->setMeta("u1"));
    await(db->execute(SqlTables(), "CREATE TABLE later (x)"));
    await(db->execute(SqlTables(), "PRAGMA user_version = 5"));
    await(db->close());
  }
  auto db = open();
  EXPECT_EQ(await(db->metaValue()), "u1");
  EXPECT_EQ(pragma(*db, "user_version"), 5);
  EXPECT_EQ(schemaOf(*db).last(), "table later");
  EXPECT_EQ(pragma(*db, "secure_delete"), 1);
}

TEST_F(AppDatabaseTest, TheOwnerIsOneRowWhateverItHolds) {
  auto db = open();
  EXPECT_EQ(await(db->metaValue()), std::nullopt);
  await(db->setMeta("first"));
  const char raw[] = "o'wner\"; DELETE FROM meta; --\0x";
  const std::string hostile(raw, sizeof(raw) - 1);
  await(db->setMeta(hostile));
  EXPECT_EQ(await(db->metaValue()), hostile);
  EXPECT_EQ(await(db->selectFrom(AppDatabase::meta, {})),
            std::vector<MetaRow>({{"owner", hostile}}));
}

TEST_F(AppDatabaseTest, ClearAllEmptiesEveryTableAndKeepsTheSchema) {
  auto db = open();
  const ChatsCompanion chat{.id = "c", .position = 0, .json = "{}"};
  const MessagesCompanion message{
      .id = "m", .chatId = "c", .seq = 1, .rev = 1, .clientId = {}, .json = "{}"};
  const CursorsCompanion cursor{.chatId = "c"};
  const OutboxCompanion queued{.clientId = "k", .chatId = "c", .event = "{}", .created = "now"};
  const OutboxFilesCompanion attached{.clientId = "k",
                                      .chatId = "c",
                                      .file = "k",
                                      .kind = "photo",
                                      .mime = "image/jpeg",
                                      .size = 10};
  await(db->insertInto(AppDatabase::chats, chat));
  await(db->insertInto(AppDatabase::messages, message));
  await(db->insertInto(AppDatabase::cursors, cursor));
  await(db->insertInto(AppDatabase::outbox, queued));
  await(db->insertInto(AppDatabase::outboxFiles, attached));
  await(db->setMeta("u"));
  const QStringList schema = schemaOf(*db);

  std::vector<SqlTableSet> announced;
  Subscription listen = Subscription::connect(
      db.get(), &SqlDatabase::tablesChanged,
      [&announced](const SqlTableSet& tables) { announced.push_back(tables); });
  await(db->clearAll());

  for (const char* table : {"chats", "messages", "cursors", "outbox", "outbox_files", "meta"}) {
    EXPECT_EQ(await(db->selectOne(std::string("SELECT count(*) FROM ") + table))->integer(0), 0)
        << table;
  }
  EXPECT_EQ(schemaOf(*db), schema);
  EXPECT_TRUE(QFileInfo::exists(file()));
  EXPECT_EQ(announced, (std::vector<SqlTableSet>{
                           {"chats", "messages", "cursors", "outbox", "outbox_files", "meta"}}));
}

TEST_F(AppDatabaseTest, TheOutboxKeepsItsOrderAndNeverGivesAPositionAgain) {
  auto db = open();
  auto queue = [&db](const char* clientId) {
    const OutboxCompanion row{.clientId = clientId, .chatId = "c", .event = "{}", .created = "t"};
    return await(db->insertInto(AppDatabase::outbox, row)).lastInsertId;
  };
  EXPECT_EQ(queue("a"), 1);
  EXPECT_EQ(queue("b"), 2);
  EXPECT_EQ(queue("c"), 3);
  await(db->deleteFrom(AppDatabase::outbox, {}));
  EXPECT_EQ(queue("d"), 4);
  EXPECT_EQ(queue("e"), 5);

  // A partial update leaves the other columns alone; attempts can count in place.
  const OutboxCompanion failedOnce{.attempts = kCountAttempt, .failed = true};
  const OutboxCompanion sentOnce{.attempts = kCountAttempt};
  const OutboxCompanion accepted{.messageId = "m"};
  const OutboxCompanion noMessage{.messageId = std::optional<std::string>()};
  await(db->update(AppDatabase::outbox, failedOnce, "WHERE client_id = ?1", "d"));
  await(db->update(AppDatabase::outbox, sentOnce, "WHERE client_id = ?1", "d"));
  await(db->update(AppDatabase::outbox, accepted, "WHERE client_id = ?1", "e"));
  await(db->update(AppDatabase::outbox, noMessage, "WHERE client_id = ?1", "e"));
  std::vector<OutboxRow> rows = await(db->outboxRows());
  EXPECT_EQ(rows, std::vector<OutboxRow>({{4, "d", "c", "{}", 2, "t", true, false, {}},
                                          {5, "e", "c", "{}", 0, "t", false, false, {}}}));
  EXPECT_EQ(await(db->outboxRow("e")), rows[1]);
  EXPECT_EQ(await(db->outboxRow("gone")), std::nullopt);

  // An update must set something; flags hold 0 or 1 only; client ids are unique.
  const OutboxCompanion nothing;
  EXPECT_THROW(await(db->update(AppDatabase::outbox, nothing, "WHERE 1")), std::logic_error);
  try {
    await(db->execute("outbox", "UPDATE outbox SET cancelled = 2"));
    ADD_FAILURE() << "a flag of 2";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.code(), 275);  // SQLITE_CONSTRAINT_CHECK
  }
  EXPECT_THROW(queue("d"), SqlError);
}

TEST_F(AppDatabaseTest, TypedQueriesReadTheirRowsInOrderOnTheDatabaseOrInATransaction) {
  auto db = open();
  for (auto [id, chat, seq] : {std::tuple("m3", "c1", 3), std::tuple("m1", "c1", 1),
                               std::tuple("x1", "c2", 2), std::tuple("m2", "c1", 2)}) {
    const MessagesCompanion row{
        .id = id, .chatId = chat, .seq = seq, .rev = 1, .clientId = {}, .json = "{}"};
    await(db->insertInto(AppDatabase::messages, row));
  }
  std::vector<std::string> ids;
  for (const MessageRow& row : await(db->messageRows("c1"))) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(await(db->messageRow("x1")), (MessageRow{"x1", "c2", 2, 1, std::nullopt, "{}"}));
  EXPECT_EQ(await(db->messageRow("none")), std::nullopt);
  EXPECT_EQ(await(db->cursor("c1")), std::nullopt);

  auto found =
      await(db->transaction([](SqlTransaction& tx) -> QCoro::Task<std::optional<CursorRow>> {
        const CursorsCompanion cursor{.chatId = "c1"};
        co_await tx.insertInto(AppDatabase::cursors, cursor);
        co_return co_await AppDatabase::cursor(tx, "c1");
      }));
  EXPECT_EQ(found, (CursorRow{"c1", 0, 0, 0}));

  // Equal rows hash alike.
  std::unordered_set<MessageRow> seen;
  seen.insert(*await(db->messageRow("m1")));
  seen.insert(*await(db->messageRow("m1")));
  seen.insert(*await(db->messageRow("m2")));
  EXPECT_EQ(seen.size(), 2u);
}

// Others may be able to read the folder above; the messages are this user's alone.
TEST_F(AppDatabaseTest, TheFileAndItsCompanionsAreThisUsersAlone) {
  writeVersion1File();
  QFile::setPermissions(file(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  auto db = open();
  await(db->setMeta("u1"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    const QString path = file() + suffix;
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
  }
  await(db->close());
}

TEST_F(AppDatabaseTest, CloseTwiceClosesOnce) {
  auto db = open();
  await(db->setMeta("u"));
  await(db->close());
  await(db->close());
  EXPECT_TRUE(db->isClosed());
  EXPECT_THROW(await(db->metaValue()), SqlError);
}

TEST_F(AppDatabaseTest, WipingADatabaseNeverOpenedCreatesItThenDeletesIt) {
  test::LogCapture log;
  auto db = open();
  await(db->wipe());
  EXPECT_TRUE(db->isClosed());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(QFileInfo::exists(file() + suffix)) << suffix;
  }
  EXPECT_TRUE(test::storeLines(log).isEmpty()) << test::storeLines(log).join('\n').toStdString();
}

TEST_F(AppDatabaseTest, AWipeThatCannotClearStillDeletesTheFile) {
  test::LogCapture log;
  auto db = open();
  await(db->setMeta("u"));
  await(db->close());
  await(db->wipe());
  EXPECT_FALSE(QFileInfo::exists(file()));
  EXPECT_EQ(test::storeLines(log),
            QStringList({"could not clear the database before deleting it (SqlError)"}));
}

TEST_F(AppDatabaseTest, AFileThatIsNotADatabaseIsKeptAsideAndANewOneStarts) {
  const QByteArray garbage = QByteArray("\x01\x02 garbage ").repeated(500);
  {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  test::LogCapture log;
  auto db = open();
  EXPECT_EQ(await(db->metaValue()), std::nullopt);
  await(db->setMeta("u"));
  EXPECT_EQ(pragma(*db, "user_version"), AppDatabase::kSchemaVersion);
  test::flushEvents();
  EXPECT_EQ(test::storeLines(log),
            QStringList({"the database file could not be read (file is not a "
                         "database): kept it as mirelvoss.sqlite.unreadable and "
                         "started a new one"}));
  QFile kept(file() + ".unreadable");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);
  kept.close();

  // The wipe of local data leaves nothing of either.
  await(db->wipe());
  EXPECT_FALSE(QFileInfo::exists(file()));
  EXPECT_FALSE(QFileInfo::exists(file() + ".unreadable"));
}

TEST_F(AppDatabaseTest, AThreadWatchFollowsTheAcceptanceOfAQueuedMessage) {
  auto db = open();
  std::vector<QStringList> threads;
  Completer<void> changed;
  Subscription watch = db->watch(
      SqlTables("messages", "outbox", "outbox_files"), kThreadQuery, {"c1"},
      [&](SqlRows rows) {
        QStringList keys;
        for (const SqlRow& row : rows) {
          keys.append(row.get<QString>("item_key") + (row.flag(0) ? " pending" : ""));
        }
        threads.push_back(keys);
        changed.complete();
      },
      [](std::exception_ptr error) { ADD_FAILURE() << errorMessage(error).toStdString(); });
  auto next = [&] {
    await(changed.future());
    changed = Completer<void>();
  };
  next();
  const OutboxCompanion queued{.clientId = "k1", .chatId = "c1", .event = "{}", .created = "t"};
  await(db->insertInto(AppDatabase::outbox, queued));
  next();
  // Accepted: in one transaction the queued row goes and the message is stored under it.
  await(db->transaction([](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.deleteFrom(AppDatabase::outbox, "WHERE client_id = ?1", "k1");
    const MessagesCompanion stored{
        .id = "m1", .chatId = "c1", .seq = 1, .rev = 1, .clientId = "k1", .json = "{}"};
    co_await tx.insertInto(AppDatabase::messages, stored);
  }));
  next();
  EXPECT_EQ(threads, (std::vector<QStringList>{{}, {"k1 pending"}, {"k1"}}));
}

}  // namespace
}  // namespace mirelvoss
