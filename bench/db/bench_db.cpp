// The local database under the loads the sync engine puts on it: 10,000 message rows written
// in one transaction, through the SQL layer and through plain sqlite3 on the calling thread
// (the limit), single writes that commit one by one, the round trip of one statement, a
// watched thread query run again after a write, and the migration of a store of 100,000
// messages of the previous version.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/core/db/database.h"
#include "app/core/db/thread_query.h"
#include "base/async.h"
#include "bench/support/event_loop.h"

namespace mirelvoss {
namespace {

constexpr int kRows = 10000;
const char* const kInsert =
    "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6)";

struct Message {
  std::string id;
  std::string chatId;
  std::int64_t seq;
  std::string json;
};

// 10,000 messages across 50 chats, with JSON of the size the service sends.
const std::vector<Message>& messages() {
  static const std::vector<Message> all = [] {
    std::vector<Message> list;
    for (int i = 0; i < kRows; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", i, i);
      std::string chat = "c" + std::to_string(i % 50);
      std::string json = std::string("{\"id\":\"") + id + "\",\"chatId\":\"" + chat +
                         "\",\"seq\":" + std::to_string(i / 50 + 1) +
                         ",\"rev\":1,\"senderId\":\"u2\",\"kind\":\"text\",\"body\":\"" +
                         std::string(180, 'b') + "\",\"translationStatus\":\"done\",\"text\":\"" +
                         std::string(160, 't') + "\",\"status\":\"sent\"}";
      list.push_back({id, chat, i / 50 + 1, std::move(json)});
    }
    return list;
  }();
  return all;
}

using bench::wait;

class Fixture {
 public:
  Fixture() : db_(AppDatabase::app(dir_.path())) { wait(db_->metaValue()); }
  AppDatabase& db() { return *db_; }
  QString file() const { return AppDatabase::fileIn(dir_.path()); }
  void clear() { wait(db_->execute("messages", "DELETE FROM messages")); }

 private:
  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> db_;
};

void insertAll(SqlConnection& c) {
  for (const Message& m : messages()) {
    c.execute(kInsert, {m.id, m.chatId, m.seq, 1, nullptr, m.json});
  }
}

// Binds one message to the raw insert and runs it.
void insertRaw(sqlite3_stmt* insert, const Message& m) {
  sqlite3_bind_text(insert, 1, m.id.data(), static_cast<int>(m.id.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, m.chatId.data(), static_cast<int>(m.chatId.size()), SQLITE_STATIC);
  sqlite3_bind_int64(insert, 3, m.seq);
  sqlite3_bind_int64(insert, 4, 1);
  sqlite3_bind_null(insert, 5);
  sqlite3_bind_text(insert, 6, m.json.data(), static_cast<int>(m.json.size()), SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_reset(insert);
}

// A plain sqlite3 connection to the fixture's file with the insert prepared.
class RawConnection {
 public:
  RawConnection(const QString& file, const char* pragmas) {
    sqlite3_open(file.toUtf8().constData(), &db_);
    sqlite3_exec(db_, pragmas, nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr);
  }
  ~RawConnection() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* insert() { return insert_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// Rounds of all 10,000 inserts; the table is emptied between rounds, outside the timing.
template <class InsertAll>
void timeInsertRounds(benchmark::State& state, InsertAll insertAllOnce) {
  Fixture fixture;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.clear();
    state.ResumeTiming();
    insertAllOnce(fixture);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The limit: the same rows through sqlite3's own API, prepared once, on this thread.
void rawSqliteOneTransaction(benchmark::State& state) {
  std::unique_ptr<RawConnection> raw;
  timeInsertRounds(state, [&raw](Fixture& fixture) {
    if (!raw) raw = std::make_unique<RawConnection>(fixture.file(), "");
    raw->exec("BEGIN IMMEDIATE");
    for (const Message& m : messages()) insertRaw(raw->insert(), m);
    raw->exec("COMMIT");
  });
}
BENCHMARK(rawSqliteOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The layer's batch: one message to the worker, the statements run there.
void layerBatch(benchmark::State& state) {
  timeInsertRounds(state,
                   [](Fixture& fixture) { wait(fixture.db().batch("messages", insertAll)); });
}
BENCHMARK(layerBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<void> insertAwaitingEach(SqlTransaction& tx) {
  for (const Message& m : messages()) {
    co_await tx.execute("messages", kInsert, m.id, m.chatId, m.seq, 1, nullptr, m.json);
  }
}

// A transaction on the caller's loop that awaits every insert: a round trip per row.
void layerTransactionAwaitingEach(benchmark::State& state) {
  timeInsertRounds(state,
                   [](Fixture& fixture) { wait(fixture.db().transaction(insertAwaitingEach)); });
}
BENCHMARK(layerTransactionAwaitingEach)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<void> insertPipelined(SqlTransaction& tx) {
  for (const Message& m : messages()) {
    tx.execute("messages", kInsert, m.id, m.chatId, m.seq, 1, nullptr, m.json);
  }
  co_await tx.select("SELECT 1");
}

// The same transaction issuing every insert at once and awaiting only the end.
void layerTransactionPipelined(benchmark::State& state) {
  timeInsertRounds(state,
                   [](Fixture& fixture) { wait(fixture.db().transaction(insertPipelined)); });
}
BENCHMARK(layerTransactionPipelined)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under a round trip: one posted call through this thread's event loop.
void loopPostRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    bool ran = false;
    detail::postToLoop([&ran] { ran = true; });
    while (!ran) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(loopPostRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One statement's round trip: to the worker and back to the loop.
void layerRoundTrip(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto row = wait(fixture.db().selectOne("SELECT 1"));
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(layerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Writes that each commit on their own, as single events do: the file's journal and sync
// dominate. Raw sqlite3 on this thread, in the mode the store uses (write-ahead log, full
// sync) and, for comparison, with a rollback journal and with a log synced less often. The
// file was made by the store, so the rollback journal must be asked for: the log's mode stays
// with the file.
void rawSqliteCommitEach(benchmark::State& state, const char* pragmas) {
  Fixture fixture;
  wait(fixture.db().close());
  RawConnection raw(fixture.file(), pragmas);
  std::size_t i = 0;
  for (auto _ : state) {
    insertRaw(raw.insert(), messages()[i++ % messages().size()]);
    if (i % messages().size() == 0) raw.exec("DELETE FROM messages");
  }
}
BENCHMARK_CAPTURE(rawSqliteCommitEach, journal_full,
                  "PRAGMA secure_delete = ON; PRAGMA journal_mode = DELETE")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rawSqliteCommitEach, wal_full,
                  "PRAGMA secure_delete = ON; PRAGMA journal_mode = WAL")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rawSqliteCommitEach, wal_normal,
                  "PRAGMA secure_delete = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = "
                  "NORMAL")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void layerCommitEach(benchmark::State& state) {
  Fixture fixture;
  std::size_t i = 0;
  for (auto _ : state) {
    const Message& m = messages()[i++ % messages().size()];
    wait(fixture.db().execute("messages", kInsert, m.id, m.chatId, m.seq, 1, nullptr, m.json));
    if (i % messages().size() == 0) fixture.clear();
  }
}
BENCHMARK(layerCommitEach)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The thread query once, as a chat screen's first read makes it.
void threadQuery(benchmark::State& state) {
  Fixture fixture;
  wait(fixture.db().batch("messages", insertAll));
  for (auto _ : state) {
    SqlRows rows = wait(fixture.db().select(kThreadQuery, "c7"));
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(threadQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A chat of 200 stored messages on screen: after each write the watched thread query runs
// again and its rows arrive on the loop. The file is not synced here, so that the time is the
// write's round trip and the re-run, not the disk (see rawSqliteCommitEach).
void watchedThreadAfterAWrite(benchmark::State& state) {
  Fixture fixture;
  wait(fixture.db().execute(SqlTables(), "PRAGMA synchronous = OFF"));
  wait(fixture.db().batch("messages", insertAll));  // 200 messages in each of 50 chats
  int runs = 0;
  Subscription watch = fixture.db().watch(SqlTables("messages", "outbox", "outbox_files"),
                                          kThreadQuery, {"c7"}, [&runs](SqlRows rows) {
                                            benchmark::DoNotOptimize(rows);
                                            ++runs;
                                          });
  while (runs == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::int64_t rev = 1;
  for (auto _ : state) {
    const int before = runs;
    fixture.db().execute("messages",
                         "UPDATE messages SET rev = ?1 WHERE chat_id = 'c7' AND seq = 200", ++rev);
    while (runs == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(watchedThreadAfterAWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A store of 100,000 messages (2,000 chats of 50) written by the previous version, schema 2,
// opened by this one: the first statement waits for the migration, which fills the message
// columns from every row's JSON and builds their index in one transaction.
void migrateAVersion2Store(benchmark::State& state) {
  constexpr int kStored = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    {
      SqlDatabaseOptions options;
      options.file = AppDatabase::fileIn(dir.path());
      options.onOpen = [](SqlConnection& c) {
        for (const char* sql :
             {"PRAGMA journal_mode = WAL",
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
              "NULL DEFAULT 0, cancelled INTEGER NOT NULL DEFAULT 0, message_id TEXT NULL)",
              "CREATE TABLE outbox_files (client_id TEXT NOT NULL PRIMARY KEY, chat_id TEXT NOT "
              "NULL, file TEXT NOT NULL, kind TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT "
              "NULL, name TEXT NULL, width INTEGER NULL, height INTEGER NULL, duration_ms "
              "INTEGER NULL, blurhash TEXT NULL, waveform TEXT NULL, media_id TEXT NULL, "
              "part_size INTEGER NULL, received TEXT NOT NULL DEFAULT '[]', state TEXT NOT NULL "
              "DEFAULT 'uploading')",
              "CREATE TABLE meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)",
              "CREATE INDEX messages_by_chat ON messages (chat_id, seq)",
              "PRAGMA user_version = 2"}) {
          c.execute(sql);
        }
      };
      SqlDatabase previous(options);
      auto fill = [](SqlConnection& c) {
        for (int n = 0; n < kStored; ++n) {
          const Message& m = messages()[static_cast<std::size_t>(n % kRows)];
          const std::string id = m.id + "-" + std::to_string(n / kRows);
          c.execute(
              "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, "
              "?2, ?3, 1, NULL, ?4)",
              {id, "c" + std::to_string(n % 2000), std::int64_t(n / 2000 + 1), m.json});
        }
      };
      wait(previous.batch("messages", fill));
      wait(previous.close());
    }
    auto database = AppDatabase::app(dir.path());
    state.ResumeTiming();
    wait(database->metaValue());
    state.PauseTiming();
    wait(database->close());
    database.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStored);
}
BENCHMARK(migrateAVersion2Store)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
