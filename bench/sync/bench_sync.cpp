// The sync engine under load: 10,000 "message.new" events across 50 chats taken from the
// socket into the store, beside the same rows written by plain batched inserts (the limit
// of this machine); and the engine's start (open, owner check, trim) on a store of 50 chats.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/core/socket/socket.h"
#include "app/core/sync/sync.h"
#include "app/core/sync/sync_rows.h"
#include "app/gen/cache_safe.h"
#include "base/async.h"
#include "bench/support/event_loop.h"
#include "bench/support/messages.h"
#include "bench/support/socket_feed.h"

namespace mirelvoss {
namespace {

constexpr int kChats = 50;
constexpr int kEvents = 10000;
const std::string kMe = "00000000-0000-4000-8000-000000000001";
const std::string kThem = "00000000-0000-4000-8000-000000000002";

std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
std::string chatId(int chat) {
  return uuid(1000 + chat);
}

Json message(int n, int chat, std::int64_t seq) {
  return bench::serviceMessage(uuid(100000 + n), chatId(chat), seq, kThem);
}

// The 10,000 frames, 200 per chat, the chats taking turns.
const std::vector<QByteArray>& frames() {
  static const std::vector<QByteArray> all = [] {
    std::vector<QByteArray> list;
    for (int i = 0; i < kEvents; ++i) {
      const Json frame{{"type", "message.new"},
                       {"message", message(i, i % kChats, i / kChats + 2)}};
      list.push_back(QByteArray::fromStdString(frame.dump()));
    }
    return list;
  }();
  return all;
}

using bench::wait;

using bench::cookie;
using bench::StillSignals;
using Connection = bench::FeedConnection;

// An engine on a fresh file with its socket open and every chat known and in step.
class Engine {
 public:
  Engine() : activity_(std::make_shared<Activity>(std::nullopt, signals_)) {
    database_ = AppDatabase::app(dir_.path());
    socket_ = ChatSocket::create(
        QUrl("ws://127.0.0.1:1/ws"), cookie, activity_, [] {},
        [this](const QUrl&, const Headers&) -> SocketConnection* { return &connection_; });
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, socket_);
    socket_->start();
    wait(sync_->start());
    for (int chat = 0; chat < kChats; ++chat) {
      connection_.push(QByteArray::fromStdString(
          Json{{"type", "message.new"}, {"message", message(900000 + chat, chat, 1)}}.dump()));
      connection_.push(QByteArray::fromStdString(Json{
          {"type", "sync.done"},
          {"chatId", chatId(chat)},
          {"rev", 1},
          {"more", false},
          {"full", false},
          {"clearedSeq", 0},
          {"readSeq", 0},
          {"receipts",
           {{"delivered", 0}, {"read", 0}}}}.dump()));
    }
    settle();
  }
  ~Engine() {
    wait(sync_->close());
    socket_->close();
    wait(database_->close());
  }

  void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      wait(sync_->drained());
    }
  }
  Connection& connection() { return connection_; }
  AppDatabase& database() { return *database_; }

 private:
  QTemporaryDir dir_;
  StillSignals signals_;
  std::shared_ptr<Activity> activity_;
  Connection connection_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSocket> socket_;
  std::shared_ptr<ChatSync> sync_;
};

// The processor time of the timed parts, on every thread, in ms per iteration: beside the
// time on the clock, which a loaded machine stretches.
class ProcessorTime {
 public:
  void start() { from_ = bench::processSeconds(); }
  void stop() { seconds_ += bench::processSeconds() - from_; }
  benchmark::Counter counter() const {
    return benchmark::Counter(seconds_ * 1000.0, benchmark::Counter::kAvgIterations);
  }

 private:
  double from_ = 0;
  double seconds_ = 0;
};

// 10,000 events from the socket's frames to committed rows, with the delivered notes and the
// trims of each chat. cpu_ms: the socket's decoding and the engine on this thread, the
// store's worker on its own.
void engineIngest(benchmark::State& state) {
  frames();  // made before the first timed run
  ProcessorTime cpu;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<Engine>();
    state.ResumeTiming();
    cpu.start();
    for (const QByteArray& frame : frames()) engine->connection().push(frame);
    engine->settle();
    cpu.stop();
    state.PauseTiming();
    const auto rows = wait(engine->database().selectOne("SELECT count(*) FROM messages"));
    // Each chat keeps its newest 200: the one that opened it went.
    const bool complete = rows->integer(0) == kEvents;
    engine.reset();
    if (!complete) {
      std::fprintf(stderr, "stored %lld\n", static_cast<long long>(rows->integer(0)));
      state.SkipWithError("not every message was stored");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["cpu_ms"] = cpu.counter();
}
BENCHMARK(engineIngest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The part of that path before the engine: the socket decoding the 10,000 frames into
// events and delivering them to a listener that keeps nothing.
void socketDecodeOnly(benchmark::State& state) {
  StillSignals still;
  auto activity = std::make_shared<Activity>(std::nullopt, still);
  Connection connection;
  auto socket = ChatSocket::create(
      QUrl("ws://127.0.0.1:1/ws"), cookie, activity, [] {},
      [&connection](const QUrl&, const Headers&) -> SocketConnection* { return &connection; });
  QObject context;
  int heard = 0;
  Subscription listening =
      socket->listenReceived(&context, [&heard](const ReceivedEvent&) { ++heard; });
  socket->start();
  for (auto _ : state) {
    heard = 0;
    for (const QByteArray& frame : frames()) connection.push(frame);
    while (heard < kEvents) QCoreApplication::processEvents();
  }
  socket->close();
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(socketDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The rows the engine writes for those events.
const std::vector<syncrows::MessageToStore>& rows() {
  static const std::vector<syncrows::MessageToStore> all = [] {
    std::vector<syncrows::MessageToStore> list;
    for (int i = 0; i < kEvents; ++i) {
      const int chat = i % kChats;
      const std::int64_t seq = i / kChats + 2;
      list.push_back(syncrows::messageToStore(cacheSafe(message(i, chat, seq)), std::nullopt));
    }
    return list;
  }();
  return all;
}
const char* const kInsert =
    "INSERT INTO messages (id, chat_id, seq, rev, client_id, json, sender_id, kind, "
    "call_outcome) VALUES (?1, ?2, ?3, ?3, NULL, ?4, ?5, ?6, ?7)";

SqlParams paramsOf(const syncrows::MessageToStore& r) {
  return sqlParams(r.id, r.chatId, r.seq, r.json, r.columns.senderId, r.columns.kind,
                   r.columns.callOutcome);
}

// The limit through the SQL layer: every row in one batch on the worker, one commit.
void plainBatchedInserts(benchmark::State& state) {
  rows();  // made before the first timed run
  ProcessorTime cpu;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    auto database = AppDatabase::app(dir.path());
    wait(database->metaValue());
    state.ResumeTiming();
    cpu.start();
    auto insert = [](SqlConnection& c) {
      for (const syncrows::MessageToStore& r : rows()) c.execute(kInsert, paramsOf(r));
    };
    wait(database->batch("messages", insert));
    cpu.stop();
    state.PauseTiming();
    wait(database->close());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["cpu_ms"] = cpu.counter();
}
BENCHMARK(plainBatchedInserts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same rows through sqlite3 on this thread, prepared once, one commit.
void rawSqliteInserts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    {
      auto database = AppDatabase::app(dir.path());
      wait(database->metaValue());
      wait(database->close());
    }
    sqlite3* db = nullptr;
    sqlite3_open(AppDatabase::fileIn(dir.path()).toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    auto bindText = [&insert](int at, const std::string& text) {
      sqlite3_bind_text(insert, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    for (const syncrows::MessageToStore& r : rows()) {
      bindText(1, r.id);
      bindText(2, r.chatId);
      sqlite3_bind_int64(insert, 3, r.seq);
      bindText(4, r.json);
      bindText(5, *r.columns.senderId);
      bindText(6, *r.columns.kind);
      sqlite3_bind_null(insert, 7);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(rawSqliteInserts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Start on a store of 50 chats of `perChat` messages: a new database object on the file (it
// opens at the first statement), the owner check, the trim to 200, the outbox read.
void engineStart(benchmark::State& state) {
  const int perChat = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  auto fill = [perChat](SqlConnection& c) {
    for (int chat = 0; chat < kChats; ++chat) {
      for (int seq = 1; seq <= perChat; ++seq) {
        c.execute(kInsert, paramsOf(syncrows::messageToStore(message(chat * 1000 + seq, chat, seq),
                                                             std::nullopt)));
      }
    }
  };
  {
    auto database = AppDatabase::app(dir.path());
    wait(database->setMeta(kMe));
    wait(database->batch("messages", fill));
    wait(database->close());
  }
  StillSignals still;
  auto activity = std::make_shared<Activity>(std::nullopt, still);
  for (auto _ : state) {
    if (perChat > 200) {
      state.PauseTiming();
      auto database = AppDatabase::app(dir.path());
      wait(database->execute("messages", "DELETE FROM messages"));
      wait(database->batch("messages", fill));
      wait(database->close());
      state.ResumeTiming();
    }
    auto database = AppDatabase::app(dir.path());
    auto socket = ChatSocket::create(
        QUrl("ws://127.0.0.1:1/ws"), cookie, activity, [] {},
        [](const QUrl&, const Headers&) -> SocketConnection* { return nullptr; });
    auto sync =
        std::make_shared<ChatSync>(database, kMe, SystemClock::instance(), std::nullopt, socket);
    wait(sync->start());
    state.PauseTiming();
    wait(sync->close());
    wait(database->close());
    state.ResumeTiming();
  }
}
BENCHMARK(engineStart)->Arg(200)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
