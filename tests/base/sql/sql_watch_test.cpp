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

class SqlWatchTest : public test::SqlFixture {
 protected:
  void SetUp() override { db_ = open(); }

  // Watches the count of notes; results go to counts_.
  Subscription watchNotes() {
    return db_->watch(
        "notes", "SELECT count(*) FROM notes", {},
        [this](SqlRows rows) {
          counts_.push_back(rows[0].integer(0));
          if (waitingFor_ && counts_.back() == *waitingFor_) reached_.complete();
        },
        [this](std::exception_ptr error) { errors_.push_back(errorMessage(error)); });
  }

  // Waits until a run gives count.
  void waitForCount(std::int64_t count) {
    if (!counts_.empty() && counts_.back() == count) return;
    reached_ = Completer<void>();
    waitingFor_ = count;
    await(reached_.future());
    waitingFor_.reset();
  }

  // Lets any re-run that is due happen: posted runs go out, and a select behind them returns.
  void settle() {
    test::flushEvents();
    await(db_->select("SELECT 1"));
    test::flushEvents();
  }

  void insert(int n = 0) { db_->execute("notes", "INSERT INTO notes (n) VALUES (?1)", n); }

  std::unique_ptr<SqlDatabase> db_;
  std::vector<std::int64_t> counts_;
  QStringList errors_;
  std::optional<std::int64_t> waitingFor_;
  Completer<void> reached_;
};

TEST_F(SqlWatchTest, RunsAtOnceAndAgainAfterAChangeOfItsTables) {
  Subscription watch = watchNotes();
  waitForCount(0);
  insert();
  waitForCount(1);
  // A change of another table does not run it.
  await(db_->execute("tags", "INSERT INTO tags (name) VALUES ('x')"));
  // Nor does a write that changed nothing.
  await(db_->execute("notes", "DELETE FROM notes WHERE id = -1"));
  settle();
  EXPECT_EQ(counts_, (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(SqlWatchTest, ABurstOfWritesRunsItOnce) {
  Subscription watch = watchNotes();
  waitForCount(0);
  for (int i = 0; i < 50; ++i) insert(i);
  waitForCount(50);
  settle();
  EXPECT_EQ(counts_, (std::vector<std::int64_t>{0, 50}));

  // The writes of one transaction run it once as well, after COMMIT.
  await(db_->transaction([](SqlTransaction& tx) -> QCoro::Task<void> {
    for (int i = 0; i < 10; ++i) {
      co_await tx.execute("notes", "INSERT INTO notes (n) VALUES (?1)", i);
    }
  }));
  waitForCount(60);
  settle();
  EXPECT_EQ(counts_, (std::vector<std::int64_t>{0, 50, 60}));
}

TEST_F(SqlWatchTest, AChangeAfterTheRunInFlightRunsItOnceMore) {
  Subscription watch = watchNotes();
  // Both inserts go out before the first run returns; the first run sees neither of the
  // ones issued after it, so one more run follows and sees both.
  insert();
  insert();
  waitForCount(2);
  settle();
  EXPECT_EQ(counts_.front(), 0);
  EXPECT_EQ(counts_.back(), 2);
  EXPECT_LE(counts_.size(), 3u);
}

TEST_F(SqlWatchTest, DroppingTheSubscriptionStopsIt) {
  {
    Subscription watch = watchNotes();
    waitForCount(0);
  }
  insert();
  settle();
  EXPECT_EQ(counts_, (std::vector<std::int64_t>{0}));
}

TEST_F(SqlWatchTest, AQueryThatReadsATableItDoesNotNameFails) {
  Subscription watch = db_->watch(
      "notes", "SELECT n.id FROM notes n JOIN tags t ON t.id = n.id", {},
      [this](SqlRows) { counts_.push_back(-1); },
      [this](std::exception_ptr error) { errors_.push_back(errorMessage(error)); });
  // Table-valued functions and SQLite's own tables need no naming.
  Subscription fine = db_->watch(
      "notes", "SELECT count(*) FROM notes, json_each('[1, 2]')", {},
      [this](SqlRows rows) { counts_.push_back(rows[0].integer(0)); },
      [this](std::exception_ptr error) { errors_.push_back(errorMessage(error)); });
  settle();
  EXPECT_EQ(counts_, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(errors_, QStringList({"a watched query reads \"tags\" but does not name it: \"SELECT "
                                  "n.id FROM notes n JOIN tags t ON t.id = n.id\""}));
}

TEST_F(SqlWatchTest, TableChangeListenersHearOnlyTheirTables) {
  std::vector<SqlTableSet> heard;
  Subscription listen = db_->onTablesChanged(
      SqlTables("tags", "other"), [&heard](const SqlTableSet& t) { heard.push_back(t); });
  await(db_->execute("notes", "INSERT INTO notes (n) VALUES (1)"));
  await(db_->execute("tags", "INSERT INTO tags (name) VALUES ('x')"));
  listen.cancel();
  await(db_->execute("tags", "INSERT INTO tags (name) VALUES ('y')"));
  EXPECT_EQ(heard, (std::vector<SqlTableSet>{{"tags"}}));
}

}  // namespace
}  // namespace mirelvoss
