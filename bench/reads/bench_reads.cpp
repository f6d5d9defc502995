// What the screens read of the store: the thread of a chat of 200 stored messages (and two
// pending ones) as a chat screen's watch first gives it, and the overview of 100 and of 500
// such chats as the chat list first gets it. Both include the query on the database's worker,
// the rows and the decoding of every item.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/core/sync/sync.h"
#include "app/core/sync/sync_rows.h"
#include "base/async.h"
#include "bench/support/event_loop.h"
#include "bench/support/messages.h"

namespace mirelvoss {
namespace {

constexpr int kPerChat = 200;
constexpr int kPendingPerChat = 2;
const std::string kMe = "00000000-0000-4000-8000-000000000001";
const std::string kThem = "00000000-0000-4000-8000-000000000002";

std::string uuid(const char* prefix, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}
std::string chatId(int chat) {
  return uuid("00000000", 1000 + chat);
}

// Every other message is the user's.
Json message(int chat, int seq) {
  return bench::serviceMessage(uuid("10000000", chat * 1000 + seq), chatId(chat), seq,
                               seq % 2 ? kThem : kMe);
}

using bench::wait;

// A started engine (no socket) over a store of `chats` chats, each with 200 messages, two
// outbox rows and a cursor.
class Store {
 public:
  explicit Store(int chats) {
    database_ = AppDatabase::app(dir_.path());
    auto fill = [chats](SqlConnection& c) {
      for (int chat = 0; chat < chats; ++chat) {
        for (int seq = 1; seq <= kPerChat; ++seq) {
          syncrows::storeMessage(c, syncrows::messageToStore(message(chat, seq), std::nullopt),
                                 false, false);
        }
        for (int n = 0; n < kPendingPerChat; ++n) {
          const std::string clientId = "c" + std::to_string(chat) + "-" + std::to_string(n);
          const Json event{{"type", "message.send"},
                           {"clientId", clientId},
                           {"chatId", chatId(chat)},
                           {"body", std::string(120, 'p')}};
          c.execute(
              "INSERT INTO outbox (client_id, chat_id, event, created) VALUES (?1, ?2, ?3, "
              "'2024-01-01T00:00:00.000Z')",
              {clientId, chatId(chat), event.dump()});
        }
        c.execute("INSERT INTO cursors (chat_id, rev, read_seq) VALUES (?1, ?2, ?3)",
                  {chatId(chat), kPerChat, kPerChat - 10});
      }
    };
    wait(database_->batch(SqlTables("messages", "outbox", "cursors"), fill));
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, nullptr);
    wait(sync_->start());
  }
  ~Store() {
    wait(sync_->close());
    wait(database_->close());
  }
  ChatSync& sync() { return *sync_; }

 private:
  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSync> sync_;
};

// Runs the loop until a watch has given its first value. `longest`, when given, keeps the
// most processor time this thread spent in one turn of the loop: how long the screen could not
// answer.
template <class Watch>
void firstValue(Watch startWatch, double* longest = nullptr) {
  bool given = false;
  Subscription watching = startWatch(given);
  while (!given) {
    const double before = bench::threadSeconds();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (longest) *longest = std::max(*longest, bench::threadSeconds() - before);
  }
}

// A chat screen opens: its watch's first list of 202 items.
void threadOf200(benchmark::State& state) {
  Store store(1);
  // One watch stays open, as the screen's own would: the ones measured end without a trim.
  Subscription open = store.sync().watch(chatId(0), [](ChatMessages) {});
  std::size_t items = 0;
  for (auto _ : state) {
    firstValue([&](bool& given) {
      return store.sync().watch(chatId(0), [&](ChatMessages list) {
        items = list.size();
        given = true;
      });
    });
  }
  if (items != kPerChat + kPendingPerChat) state.SkipWithError("not every item was read");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}
BENCHMARK(threadOf200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The chat list opens: the overview's first map of 100 chats (10,000 messages of theirs), and
// of 500. cpu_ms: the processor time of one read, on both threads; main_cpu_ms: on this one
// (the decoding); longest_turn_ms: the most this thread spent in one turn of its loop, the
// longest the list could not answer (the slowest read's).
void overviewOf(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Store store(count);
  std::size_t chats = 0;
  double longest = 0;
  const double cpu = bench::processSeconds();
  const double main = bench::threadSeconds();
  for (auto _ : state) {
    firstValue(
        [&](bool& given) {
          return store.sync().watchOverview([&](const ChatOverviews& map) {
            chats = map.size();
            given = true;
          });
        },
        &longest);
  }
  if (chats != std::size_t(count)) state.SkipWithError("not every chat was read");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(chats));
  // Both threads: the worker's queries and this one's decoding.
  state.counters["cpu_ms"] = benchmark::Counter((bench::processSeconds() - cpu) * 1000.0,
                                                benchmark::Counter::kAvgIterations);
  state.counters["main_cpu_ms"] = benchmark::Counter((bench::threadSeconds() - main) * 1000.0,
                                                     benchmark::Counter::kAvgIterations);
  state.counters["longest_turn_ms"] = longest * 1000.0;
}
BENCHMARK(overviewOf)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
