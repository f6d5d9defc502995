/*
 * Runs statements through SqlDatabase on the fixture's file and checks the values that come back,
 * the errors thrown, the order of answers and what happens to the file itself. execute() and
 * select() return tasks: await() gives the result or throws the error, and share() keeps an answer
 * for later. A statement runs once issued, even if its task is dropped. Writes name the tables
 * they touch and are refused if they write others.
 */
#include "base/sql/sql_database.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

#include "base/async.h"
#include "tests/base/sql/sql_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

class SqlDatabaseTest : public test::SqlFixture {
 protected:
  // A table name cannot be bound as a value, so it is joined into the text; pass fixed names only.
  // An aggregate without GROUP BY always gives one row, so the result is used unchecked.
  std::int64_t count(SqlExecutor& db, const char* table = "notes") {
    auto row = await(db.selectOne(std::string("SELECT count(*) FROM ") + table));
    return row->integer(0);
  }
};

TEST_F(SqlDatabaseTest, TextIsBoundAndComesBackUnchanged) {
  auto db = open();
  // The string with a zero byte needs its length given (6 + 1 + 5 = 12), or it would end at
  // "before".
  const std::string hostile[] = {
      "",
      "it's",
      "\"quoted\" and `ticked`",
      "'); DROP TABLE notes; --",
      "x' OR '1'='1",
      std::string("before\0after", 12),
      "?1 ?2 :name @at $dollar",
      "ünïcödé ✓ 😀 العربية",
      "%s%n%x",
      std::string(100000, 'x'),
  };
  for (const std::string& text : hostile) {
    SqlWrite write = await(db->execute("notes", "INSERT INTO notes (body) VALUES (?1)", text));
    // The cast to BLOB makes length() count bytes and not stop at a zero byte. For plain text
    // SQLite counts characters, so "ü" would give 1 and not the 2 of text.size().
    auto row =
        await(db->selectOne("SELECT body, length(CAST(body AS BLOB)) FROM notes "
                            "WHERE id = ?1",
                            write.lastInsertId));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text(0), text);
    EXPECT_EQ(row->integer(1), static_cast<std::int64_t>(text.size()));
    // The same text finds the row as a bound value.
    auto found = await(db->selectOne("SELECT id FROM notes WHERE body = ?1", text));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->integer(0), write.lastInsertId);
  }
  // One row per string also shows that none of the texts ran as SQL, DROP TABLE among them.
  EXPECT_EQ(count(*db), static_cast<std::int64_t>(std::size(hostile)));
}

TEST_F(SqlDatabaseTest, EveryKindOfValueKeepsItsType) {
  auto db = open();
  // The column has no declared type, so SQLite stores each value as it is given; a typed column
  // could convert it.
  await(db->execute(SqlTables(), "CREATE TABLE loose (v)"));
  // Covers both ends of SQLite's 64-bit integer range, and a real that binary floating point holds
  // exactly, so comparing for equality is sound.
  const SqlValue values[] = {
      SqlValue(),
      SqlValue(std::numeric_limits<std::int64_t>::min()),
      SqlValue(std::numeric_limits<std::int64_t>::max()),
      SqlValue(true),
      SqlValue(-0.25),
      SqlValue("text"),
      SqlValue(QString::fromUtf8("QString ✓")),
      SqlValue(SqlBlob{QByteArray("\0\1\2", 3)}),
      SqlValue(SqlBlob{}),
      SqlValue(std::optional<int>()),
      SqlValue(std::optional<int>(5)),
  };
  for (const SqlValue& value : values) {
    // Leaves a single row in the table, so the select can only return the value just written.
    await(db->execute("loose", "DELETE FROM loose"));
    await(db->execute("loose", "INSERT INTO loose (v) VALUES (?1)", value));
    auto row = await(db->selectOne("SELECT v FROM loose"));
    EXPECT_EQ((*row)[0], value);
  }
}

TEST_F(SqlDatabaseTest, GettersAreStrictAboutTypes) {
  auto db = open();
  await(db->execute("notes", "INSERT INTO notes (id, body, n) VALUES (1, 'seven', NULL)"));
  SqlRow row = *await(db->selectOne("SELECT id, body, n FROM notes"));

  EXPECT_EQ(row.integer(0), 1);
  EXPECT_EQ(row.real(0), 1.0);  // an integer widens
  EXPECT_EQ(row.get<QString>("body"), "seven");
  EXPECT_EQ(row.get<std::optional<std::int64_t>>("n"), std::nullopt);
  EXPECT_EQ(row.get<std::optional<std::string>>(1), "seven");
  // Text is not converted to a number: the getter throws, and the message names the column by
  // index and name.
  try {
    row.integer(1);
    FAIL() << "an integer from text";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.code(), kSqlMismatch);
    EXPECT_STREQ(e.what(), "column 1 (body) holds text, not an integer");
  }
  // The column is NULL, which only an optional type accepts.
  EXPECT_THROW(row.get<std::int64_t>("n"), SqlError);
  // There are three columns, so index 3 is one past the end. A column that does not exist throws
  // std::out_of_range, not SqlError.
  EXPECT_THROW(row.text(3), std::out_of_range);
  EXPECT_THROW(row.get<std::string>("missing"), std::out_of_range);
}

TEST_F(SqlDatabaseTest, ErrorsCarrySqlitesMessageAndCode) {
  auto db = open();
  // Takes id 1, so that the first case collides with it.
  await(db->execute("notes", "INSERT INTO notes (id) VALUES (1)"));
  struct Case {
    std::string sql;
    // The extended result code: 1555 is 6 * 256 + 19, where the low byte 19 is SQLite's general
    // constraint error.
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"INSERT INTO notes (id) VALUES (1)", 1555, "UNIQUE constraint failed: notes.id"},
      {"INSERT INTO nowhere (id) VALUES (1)", 1, "no such table: nowhere"},
      {"INSERT INTO notes (id) VALUS (1)", 1, "near \"VALUS\": syntax error"},
  };
  for (const Case& c : cases) {
    try {
      await(db->execute("notes", c.sql));
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
      ADD_FAILURE() << c.sql;
    } catch (const SqlError& e) {
      EXPECT_EQ(e.code(), c.code) << c.sql;
      EXPECT_EQ(e.what(), c.message) << c.sql;
    }
  }
}

TEST_F(SqlDatabaseTest, StatementsThatWouldBreakTheRulesAreRefusedBeforeTheyRun) {
  auto db = open();
  struct Case {
    const char* why;
    std::string sql;
    // Has to match the variables in the text exactly: one value for ?1 and ?2 is refused, and so
    // are two values for ?1 alone.
    SqlParams params;
    SqlTables tables;
  };
  const Case cases[] = {
      {"writes a table it does not name", "INSERT INTO tags (name) VALUES (?1)", {"t"}, "notes"},
      {"an upsert's update counts too",
       "INSERT INTO tags (id, name) VALUES (1, 'x') ON CONFLICT (id) DO UPDATE SET name = 'y'",
       {},
       {}},
      {"two statements in one text",
       "INSERT INTO notes (body) VALUES (?1); DELETE FROM tags",
       {"x"},
       SqlTables("notes", "tags")},
      {"a variable left unbound", "INSERT INTO notes (body, n) VALUES (?1, ?2)", {"x"}, "notes"},
      {"a value too many", "INSERT INTO notes (body) VALUES (?1)", {"x", 2}, "notes"},
      {"transactions belong to the layer", "BEGIN", {}, {}},
      {"savepoints too", "SAVEPOINT s", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(await(db->execute(c.tables, c.sql, c.params)), std::logic_error) << c.why;
  }
  // A select runs reads only.
  EXPECT_THROW(await(db->select("DELETE FROM notes")), std::logic_error);
  // Shows that nothing ran in part: had the first of the two joined statements been run, notes
  // would hold a row.
  EXPECT_EQ(count(*db), 0);
  EXPECT_EQ(count(*db, "tags"), 0);
}

// Takes the task by value, so it lives in the coroutine for as long as it is awaited. The caller
// may drop the returned task, because a QCoro task starts at once and carries on without it; done
// must outlive the coroutine.
QCoro::Task<void> noteWhenDone(QCoro::Task<SqlWrite> write, std::vector<int>* done, int i) {
  co_await write;
  done->push_back(i);
}

TEST_F(SqlDatabaseTest, StatementsRunAndAnswerInTheOrderTheyWereIssued) {
  auto db = open();
  std::vector<SharedFuture<SqlRows>> counts;
  std::vector<int> done;
  for (int i = 0; i < 30; ++i) {
    // Not awaited here: issuing is enough for the statement to run.
    noteWhenDone(db->execute("notes", "INSERT INTO notes (n) VALUES (?1)", i), &done, i);
    // Issued right after its insert, so it must see that insert and none of the later ones.
    counts.push_back(share(db->select("SELECT count(*), max(n) FROM notes")));
  }
  for (int i = 0; i < 30; ++i) {
    SqlRows rows = await(counts[i]);
    // Select i sees inserts 0 to i: for i = 4 the count is 5 and the largest n is 4.
    EXPECT_EQ(rows[0].integer(0), i + 1);
    EXPECT_EQ(rows[0].integer(1), i);
  }
  std::vector<int> expected(30);
  for (int i = 0; i < 30; ++i) expected[i] = i;
  // Complete by now, since each write answers before the select issued after it.
  EXPECT_EQ(done, expected);
}

TEST_F(SqlDatabaseTest, OpensLazilyAtTheFirstStatementAndOnce) {
  int opened = 0;
  SqlDatabaseOptions options;
  options.onOpen = [&opened](SqlConnection& c) {
    ++opened;
    // The tables are still needed here, as count() reads notes.
    schema(c);
  };
  auto db = open(options);
  // open() alone does not touch the disk; the first statement creates the file.
  EXPECT_FALSE(QFileInfo::exists(path()));
  EXPECT_EQ(count(*db), 0);
  EXPECT_TRUE(QFileInfo::exists(path()));
  EXPECT_EQ(count(*db), 0);
  EXPECT_EQ(opened, 1);
}

TEST_F(SqlDatabaseTest, CloseRunsWhatWasIssuedThenRefusesMore) {
  auto db = open();
  // The task is dropped, yet the row has to be there after the close.
  db->execute("notes", "INSERT INTO notes (body) VALUES ('issued before close')");
  auto first = share(db->close());
  // Closing twice is allowed, and both calls finish.
  auto second = share(db->close());
  await(first);
  await(second);
  EXPECT_TRUE(db->isClosed());
  try {
    await(db->select("SELECT 1"));
    FAIL() << "a statement after close";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.code(), kSqlMisuse);
    EXPECT_STREQ(e.what(), "the database is closed");
  }
  // A second database on the same file shows what was really written.
  auto again = open();
  EXPECT_EQ(count(*again), 1);
}

TEST_F(SqlDatabaseTest, ClosingADatabaseNeverOpenedCreatesNoFile) {
  auto db = open();
  await(db->close());
  EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(SqlDatabaseTest, TheDestructorRunsWhatWasIssuedAndStillAnswers) {
  auto db = open();
  SharedFuture<SqlWrite> write =
      share(db->execute("notes", "INSERT INTO notes (body) VALUES ('x')"));
  // The write has not been awaited yet: the destructor has to let it finish, and its answer
  // outlives the database.
  db.reset();
  EXPECT_EQ(await(write).changes, 1);
  EXPECT_EQ(count(*open()), 1);
}

TEST_F(SqlDatabaseTest, AFileThatIsNotADatabaseFailsWithSqlitesCode) {
  QFile garbage(path());
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // These bytes do not begin with SQLite's file header, so the file is rejected as no database at
  // all.
  garbage.write(QByteArray(4096, '\x5a'));
  garbage.close();
  auto db = open();
  try {
    await(db->select("SELECT 1"));
    FAIL() << "a garbage file opened";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.primaryCode(), kSqlNotADb);
  }
  // Moving aside was not asked for, so the failed open must neither rename nor change the file.
  QFile kept(path());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray(4096, '\x5a'));  // left as it was
}

// A database whose schema page was overwritten after its header.
QByteArray damagedDatabase(const QString& path) {
  {
    // The inner block closes the database before its file is edited below.
    SqlDatabase db(SqlDatabaseOptions{.file = path,
                                      .onOpen = {},
                                      .moveAsideUnreadable = false,
                                      .onNotice = {},
                                      .temporaryFolder = {}});
    await(db.execute(SqlTables(), "CREATE TABLE t (x)"));
  }
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  // SQLite's file header is the first 100 bytes. Leaving it whole and spoiling bytes 100 to 499
  // gives a file that is recognised as a database but found malformed, the second kind of
  // unreadable file.
  bytes.replace(100, 400, QByteArray(400, '\xff'));
  // readAll() left the position at the end. The length is unchanged, so writing from 0 covers the
  // old content exactly.
  file.seek(0);
  file.write(bytes);
  return bytes;
}

TEST_F(SqlDatabaseTest, AnUnreadableFileCanBeMovedAsideForANewOne) {
  struct Case {
    const char* what;
    std::function<QByteArray()> write;
    const char* reason;
    bool journal;  // the case wrote a companion too
  };
  const Case cases[] = {
      {"not a database",
       [this] {
         QByteArray bytes = QByteArray("not a database\n").repeated(300);
         // The journal has to move along with its database: SQLite looks for one under this name
         // and would take it as belonging to the new file.
         for (const char* suffix : {"", "-journal"}) {
           QFile garbage(path() + suffix);
           EXPECT_TRUE(garbage.open(QIODevice::WriteOnly));
           garbage.write(bytes);
         }
         return bytes;
       },
       "file is not a database", true},
      {"a damaged database", [this] { return damagedDatabase(path()); },
       "database disk image is malformed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases use the same path, so whatever the previous one left is cleared first.
    for (const char* suffix : {"", "-journal", ".unreadable", ".unreadable-journal"}) {
      QFile::remove(path() + suffix);
    }
    const QByteArray bytes = c.write();
    QStringList notices;
    SqlDatabaseOptions options;
    options.moveAsideUnreadable = true;
    options.onNotice = [&notices](const QString& text) { notices.append(text); };
    auto db = open(options);
    await(db->execute("notes", "INSERT INTO notes (body) VALUES ('fresh')"));
    EXPECT_EQ(count(*db), 1);
    // The notice may arrive through the event loop, so events are processed before it is checked.
    test::flushEvents();
    EXPECT_EQ(notices, QStringList(QStringLiteral("the database file could not be read (%1): "
                                                  "kept it as test.sqlite.unreadable and "
                                                  "started a new one")
                                       .arg(c.reason)));
    for (const char* suffix : {".unreadable", ".unreadable-journal"}) {
      if (std::string_view(suffix).ends_with("journal") && !c.journal) continue;
      QFile aside(path() + suffix);
      ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << suffix;
      EXPECT_EQ(aside.readAll(), bytes) << suffix;
    }
  }
}

}  // namespace
}  // namespace mirelvoss
