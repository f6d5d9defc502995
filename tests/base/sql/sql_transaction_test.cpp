/*
 * Runs transactions, savepoints and batches against a real SQLite file and checks which rows
 * survive, which error comes out and which table sets are announced. The fixture subscribes to
 * tablesChanged before a test body starts and collects the sets in a vector, which tests clear
 * after their setup writes so that only the step under test is counted. Where a transaction has to
 * stay open, its body waits on a Completer while the test looks at it from outside, and goes on
 * once that gate is completed.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/async.h"
#include "base/sql/sql_database.h"
#include "tests/base/sql/sql_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

class SqlTransactionTest : public test::SqlFixture {
 protected:
  void SetUp() override {
    db_ = open();
    announced_ =
        Subscription::connect(db_.get(), &SqlDatabase::tablesChanged,
                              [this](const SqlTableSet& t) { announcements_.push_back(t); });
  }

  // Runs as a statement from outside any transaction, so call it only when none is held open: it
  // would wait for that transaction to end. A count(*) query gives a row even for an empty table,
  // so the result can be dereferenced.
  std::int64_t notes() { return await(db_->selectOne("SELECT count(*) FROM notes"))->integer(0); }

  std::unique_ptr<SqlDatabase> db_;
  std::vector<SqlTableSet> announcements_;
  // Declared last so that it is destroyed first, before the vector its callback appends to and the
  // database it listens to. The temporary folder belongs to the base class and outlives all three.
  Subscription announced_;
};

TEST_F(SqlTransactionTest, ACommittedTransactionKeepsItsWritesAndGivesItsResult) {
  int result = await(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<int> {
    co_await tx.execute("notes", "INSERT INTO notes (body) VALUES ('a')");
    co_await tx.execute("tags", "INSERT INTO tags (name) VALUES ('b')");
    // Reads through the transaction, so it sees the insert that is not committed yet: 1 + 41 gives
    // the 42 expected below.
    auto row = co_await tx.selectOne("SELECT count(*) FROM notes");
    co_return static_cast<int>(row->integer(0)) + 41;
  }));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(notes(), 1);
  // One announcement for the whole transaction, after COMMIT.
  EXPECT_EQ(announcements_, (std::vector<SqlTableSet>{{"notes", "tags"}}));
}

// A type of its own lets EXPECT_THROW tell an exception thrown by a body from an SqlError raised
// by the database.
class Refused : public std::runtime_error {
 public:
  Refused() : std::runtime_error("refused") {}
};

TEST_F(SqlTransactionTest, ABodyThatThrowsRollsEverythingBack) {
  EXPECT_THROW(await(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<void> {
                 co_await tx.execute("notes", "INSERT INTO notes (body) VALUES ('a')");
                 // The insert has already succeeded here, so the count of 0 below can only come
                 // from the rollback.
                 throw Refused();
               })),
               Refused);
  EXPECT_EQ(notes(), 0);
  EXPECT_TRUE(announcements_.empty());
  // The connection is out of the transaction: the next one works.
  await(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.execute("notes", "INSERT INTO notes (body) VALUES ('b')");
  }));
  EXPECT_EQ(notes(), 1);
}

TEST_F(SqlTransactionTest, AFailedStatementDoomsTheTransactionEvenWhenNobodyAwaitedIt) {
  await(db_->execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'kept')"));
  announcements_.clear();
  try {
    await(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<void> {
      // None of the three is awaited, so the body cannot notice the duplicate id and returns
      // normally. The failure has to surface from the transaction itself, which must also undo the
      // valid insert of id 2.
      tx.execute("notes", "INSERT INTO notes (id, body) VALUES (2, 'lost')");
      tx.execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'duplicate')");
      tx.execute("notes", "INSERT INTO notes (id, body) VALUES (3, 'never runs')");
      co_return;
    }));
    FAIL() << "the transaction committed";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.code(), 1555);  // the first error, not a later one
  }
  SqlRows rows = await(db_->select("SELECT id, body FROM notes"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text(1), "kept");
  EXPECT_TRUE(announcements_.empty());
}

TEST_F(SqlTransactionTest, StatementsFromOutsideWaitUntilTheTransactionEnds) {
  // The body completes `reached` once its first insert is done, and then stays inside the open
  // transaction until the test completes `gate`.
  Completer<void> reached;
  Completer<void> gate;
  auto transaction = share(db_->transaction([&](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.execute("notes", "INSERT INTO notes (body) VALUES ('one')");
    reached.complete();
    co_await gate.future();
    co_await tx.execute("notes", "INSERT INTO notes (body) VALUES ('two')");
  }));
  await(reached.future());
  // Sharing the task lets the test ask isFinished() while it is pending and still await its result
  // later.
  auto outside = share(db_->select("SELECT count(*) FROM notes"));
  auto second = share(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<std::int64_t> {
    auto row = co_await tx.selectOne("SELECT count(*) FROM notes");
    co_return row->integer(0);
  }));
  // Delivers whatever is already due, so an unfinished task below is really being held back and
  // not just waiting for the event loop.
  test::flushEvents();
  EXPECT_FALSE(outside.isFinished());
  EXPECT_FALSE(second.isFinished());
  EXPECT_TRUE(announcements_.empty());  // written, not committed

  gate.complete();
  await(transaction);
  // Both readers were issued when one row was written, yet each must see 2: they ran after the
  // whole transaction, not between its inserts.
  EXPECT_EQ(await(outside)[0].integer(0), 2);
  EXPECT_EQ(await(second), 2);
  // Two inserts into one table make a single set, and the second transaction only reads, so it
  // adds none.
  EXPECT_EQ(announcements_, (std::vector<SqlTableSet>{{"notes"}}));
}

TEST_F(SqlTransactionTest, ATransactionCannotBeUsedAfterItEnded) {
  // A copy that outlives the body, as a detached task would keep it.
  std::shared_ptr<SqlTransaction> leaked;
  await(db_->transaction([&leaked](SqlTransaction& tx) -> QCoro::Task<void> {
    // Copies the handle, not the transaction: the copy must learn that the transaction ended
    // although it was made while it was open.
    leaked = std::make_shared<SqlTransaction>(tx);
    co_return;
  }));
  try {
    await(leaked->execute("notes", "INSERT INTO notes (body) VALUES ('late')"));
    FAIL() << "a statement after the end ran";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "the transaction has already ended");
  }
  EXPECT_EQ(notes(), 0);
}

TEST_F(SqlTransactionTest, WritesAreAnnouncedOnlyWhenTheyChangedRows) {
  struct Case {
    const char* sql;
    bool announced;
  };
  await(db_->execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'x')"));
  announcements_.clear();
  // The order matters, since all cases share the row with id 1. It must still be there for INSERT
  // OR IGNORE to collide with, and for the last DELETE to have a row to remove.
  const Case cases[] = {
      {"UPDATE notes SET body = 'y' WHERE id = 1", true},
      {"UPDATE notes SET body = 'z' WHERE id = 99", false},
      {"DELETE FROM notes WHERE id = 99", false},
      {"INSERT OR IGNORE INTO notes (id, body) VALUES (1, 'again')", false},
      {"DELETE FROM notes", true},
  };
  for (const Case& c : cases) {
    announcements_.clear();
    await(db_->execute("notes", c.sql));
    EXPECT_EQ(announcements_.size(), c.announced ? 1u : 0u) << c.sql;
  }
  announcements_.clear();
  // The table is empty by now, so this fails because text cannot be stored in an INTEGER PRIMARY
  // KEY, not because of a duplicate. Unlike the ignored insert above, it is an error and not a
  // write of zero rows.
  EXPECT_THROW(await(db_->execute("notes", "INSERT INTO notes (id) VALUES ('not an integer key')")),
               SqlError);
  EXPECT_TRUE(announcements_.empty());
}

// Reads the size as soon as the write resumes it: 1 means the announcement was already delivered,
// 0 would mean it came later. Both arguments are held by reference or pointer and must outlive the
// task.
QCoro::Task<std::size_t> writeThenCount(SqlDatabase& db, const std::vector<SqlTableSet>* seen) {
  co_await db.execute("notes", "INSERT INTO notes (body) VALUES ('x')");
  co_return seen->size();
}

TEST_F(SqlTransactionTest, TheAnnouncementComesBeforeTheWriterResumes) {
  EXPECT_EQ(await(writeThenCount(*db_, &announcements_)), 1u);
}

TEST_F(SqlTransactionTest, ABatchRunsOnTheWorkerAsOneUnit) {
  // The callback works on the connection directly, with plain calls and no co_await, and its
  // return value becomes the result of the batch.
  auto insert = [](SqlConnection& c) {
    for (int i = 0; i < 100; ++i) c.execute("INSERT INTO notes (n) VALUES (?1)", {i});
    return c.select("SELECT count(*) FROM notes")[0].integer(0);
  };
  EXPECT_EQ(await(db_->batch("notes", insert)), 100);
  EXPECT_EQ(announcements_.size(), 1u);

  announcements_.clear();
  auto failing = [](SqlConnection& c) {
    c.execute("DELETE FROM notes");
    // Thrown after the DELETE has run, so the batch must restore all 100 rows and still pass the
    // exception on with its own type.
    throw Refused();
  };
  EXPECT_THROW(await(db_->batch("notes", failing)), Refused);
  EXPECT_EQ(notes(), 100);
  EXPECT_TRUE(announcements_.empty());

  // Inside a transaction a batch is part of it.
  EXPECT_THROW(await(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<void> {
                 auto clear = [](SqlConnection& c) { c.execute("DELETE FROM notes"); };
                 // The batch itself succeeds. Its delete is undone only because the enclosing
                 // transaction fails afterwards.
                 co_await tx.batch("notes", clear);
                 throw Refused();
               })),
               Refused);
  EXPECT_EQ(notes(), 100);
}

// Writes 'kept' through the transaction, then runs a savepoint that writes `part` and fails
// the way `fail` says, then writes 'after'.
QCoro::Task<std::string> savepointThatFails(SqlTransaction& tx, int fail) {
  co_await tx.execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'kept')");
  // A coroutine lambda reads its captures from the closure object, so the closure is a named local
  // that lives until the awaited savepoint is over.
  auto body = [fail](SqlTransaction& part) -> QCoro::Task<void> {
    co_await part.execute("tags", "INSERT INTO tags (name) VALUES ('lost')");
    if (fail == 0) throw Refused();
    // Collides with the row that the enclosing transaction wrote, which the savepoint can see
    // before any commit.
    co_await part.execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'duplicate')");
  };
  std::string error;
  try {
    // Awaiting and catching here keeps the failure inside the savepoint: the transaction takes the
    // next insert and commits.
    co_await tx.savepoint(body);
  } catch (const std::exception& e) {
    error = e.what();
  }
  co_await tx.execute("notes", "INSERT INTO notes (id, body) VALUES (2, 'after')");
  co_return error;
}

TEST_F(SqlTransactionTest, ASavepointThatFailsUndoesOnlyItsOwnWrites) {
  // 0: the body throws; 1: one of its statements fails.
  for (int fail : {0, 1}) {
    // Frees ids 1 and 2 for the next round. Only notes needs emptying, because each round must
    // leave tags without rows.
    await(db_->execute(SqlTables("notes", "tags"), "DELETE FROM notes"));
    announcements_.clear();
    auto body = [fail](SqlTransaction& tx) { return savepointThatFails(tx, fail); };
    const std::string error = await(db_->transaction(body));
    EXPECT_EQ(error, fail == 0 ? "refused" : "UNIQUE constraint failed: notes.id") << fail;
    SqlRows rows = await(db_->select("SELECT body FROM notes ORDER BY id"));
    ASSERT_EQ(rows.size(), 2u) << fail;
    EXPECT_EQ(rows[0].text(0), "kept");
    EXPECT_EQ(rows[1].text(0), "after");
    EXPECT_EQ(await(db_->selectOne("SELECT count(*) FROM tags"))->integer(0), 0);
    // Only the table that kept a write is announced.
    EXPECT_EQ(announcements_, (std::vector<SqlTableSet>{{"notes"}})) << fail;
  }
}

TEST_F(SqlTransactionTest, SavepointsNestAndTheirKeptWritesCommitWithTheTransaction) {
  Completer<void> inside;
  Completer<void> gate;
  auto transaction = share(db_->transaction([&](SqlTransaction& tx) -> QCoro::Task<int> {
    auto outer = [&](SqlTransaction& part) -> QCoro::Task<int> {
      co_await part.execute("tags", "INSERT INTO tags (name) VALUES ('outer')");
      auto inner = [](SqlTransaction& deeper) -> QCoro::Task<void> {
        co_await deeper.execute("notes", "INSERT INTO notes (body) VALUES ('inner')");
        throw Refused();
      };
      // Swallowing the inner failure lets the outer savepoint go on and keep its own write to
      // tags.
      try {
        co_await part.savepoint(inner);
      } catch (const Refused&) {
      }
      // The inner insert is undone by now, so this count is 0, and that 0 travels through the
      // savepoint and the transaction to the test.
      auto count = co_await part.selectOne("SELECT count(*) FROM notes");
      inside.complete();
      co_await gate.future();
      co_return static_cast<int>(count->integer(0));
    };
    co_return co_await tx.savepoint(outer);
  }));
  await(inside.future());
  test::flushEvents();
  EXPECT_TRUE(announcements_.empty());  // nothing before COMMIT
  gate.complete();
  EXPECT_EQ(await(transaction), 0);
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(await(db_->selectOne("SELECT name FROM tags"))->text(0), "outer");
  EXPECT_EQ(announcements_, (std::vector<SqlTableSet>{{"tags"}}));
}

TEST_F(SqlTransactionTest, AFailedStatementOfASavepointThatNobodyAwaitedDoomsTheTransaction) {
  await(db_->execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'kept')"));
  std::shared_ptr<SqlTransaction> leaked;
  EXPECT_THROW(await(db_->transaction([&leaked](SqlTransaction& tx) -> QCoro::Task<void> {
                 auto body = [&leaked](SqlTransaction& part) -> QCoro::Task<void> {
                   // Not awaited, so the savepoint body returns as if all went well. Unlike a
                   // failure that the caller catches from the savepoint, this one must end the
                   // whole transaction.
                   part.execute("notes", "INSERT INTO notes (id, body) VALUES (1, 'duplicate')");
                   leaked = std::make_shared<SqlTransaction>(part);
                   co_return;
                 };
                 co_await tx.savepoint(body);
                 // Whichever step reports the error, an SqlError must come out and this row must
                 // not stay, which leaves only 'kept'.
                 co_await tx.execute("notes", "INSERT INTO notes (id, body) VALUES (2, 'lost')");
               })),
               SqlError);
  EXPECT_EQ(notes(), 1);
  // A released savepoint takes no more statements.
  try {
    await(leaked->execute("notes", "DELETE FROM notes"));
    FAIL() << "a statement after the release ran";
  } catch (const SqlError& e) {
    EXPECT_STREQ(e.what(), "the transaction has already ended");
  }
}

}  // namespace
}  // namespace mirelvoss
