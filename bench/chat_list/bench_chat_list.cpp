// A message stored in a store of 500 chats of 200 messages each (and 2,000 of 50), until the
// chat list's row shows it and has repainted: the overview read again on the database's
// worker, its decoding, the providers and the row. The list is the service's list of the
// chats. And the resident memory after opening 1 and 45 of those chats one after the other,
// each closed again as a chat screen that is left closes its thread.
#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTemporaryDir>

#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync_rows.h"
#include "app/features/chats/chat_list.h"
#include "base/provider_scope.h"
#include "bench/support/event_loop.h"
#include "bench/support/messages.h"
#include "bench/support/peak_memory.h"

namespace mirelvoss {
namespace {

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

using bench::wait;

// The store of `chats` chats of `perChat` messages, the container over it and the pane, made
// once for the run.
class ListOverStore {
 public:
  ListOverStore(int chats, int perChat) : lastSeq_(perChat) {
    database_ = AppDatabase::app(dir_.path());
    auto fill = [chats, perChat](SqlConnection& c) {
      for (int chat = 0; chat < chats; ++chat) {
        for (int seq = 1; seq <= perChat; ++seq) insert(c, chat, seq, std::string(180, 'b'));
        c.execute("INSERT INTO cursors (chat_id, rev, read_seq) VALUES (?1, ?2, ?3)",
                  {chatId(chat), perChat, perChat - 10});
      }
    };
    wait(database_->batch(SqlTables("messages", "cursors"), fill));
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, nullptr);
    wait(sync_->start());

    ChatList list;
    for (int chat = 0; chat < chats; ++chat) {
      list.push_back(ChatSummary::fromJson(Json{{"id", chatId(chat)},
                                                {"lastSeq", perChat},
                                                {"lastAt", "2024-01-01T00:00:00.000Z"},
                                                {"unread", 10},
                                                {"readSeq", perChat - 10},
                                                {"other", nullptr}}));
    }
    container_.overrideWithValue(chatAccountProvider, QString::fromStdString(kMe));
    container_.overrideWithValue(chatSyncProvider, sync_);
    container_.overrideWithValue(chatsRepoProvider, nullptr);
    container_.overrideWithValue(chatLiveProvider, nullptr);
    container_.overrideWithValue(chatListProvider, AsyncValue<ChatList>::data(list));
    window_ = std::make_unique<QWidget>();
    ProviderScope::attach(window_.get(), &container_);
    pane_ = new ChatListPane(std::nullopt, window_.get());
    window_->resize(360, 720);
    window_->show();
    while (!row() || row()->preview().isEmpty()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  ~ListOverStore() {
    window_.reset();
    container_.invalidate(chatSyncProvider);
    wait(sync_->close());
    wait(database_->close());
  }

  static void insert(SqlConnection& c, int chat, int seq, const std::string& body) {
    Json m = bench::serviceMessage(uuid("10000000", chat * 1000 + seq), chatId(chat), seq,
                                   seq % 2 ? kThem : kMe);
    m["body"] = body;
    syncrows::storeMessage(c, syncrows::messageToStore(m, std::nullopt), false, false);
  }

  // The first chat's row.
  ChatListRow* row() const { return pane_->row(QString::fromStdString(chatId(0))); }

  // Stores the next message of the first chat and waits until its row shows and repainted it.
  void arrive() {
    const int seq = ++lastSeq_;
    const std::string body = "arrived " + std::to_string(seq);
    auto store = [seq, body](SqlConnection& c) { insert(c, 0, seq, body); };
    wait(database_->batch(SqlTables("messages"), store));
    const QString shown = QString::fromStdString(body);
    while (row()->preview() != shown) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    row()->repaint();
  }

  // Opens the chat's thread as a chat screen does, until it has its items, and closes it.
  void openAndLeave(int chat) {
    bool shown = false;
    Subscription screen =
        container_.listen(threadProvider(QString::fromStdString(chatId(chat))),
                          [&shown](const AsyncValue<std::vector<ChatMessage>>& thread) {
                            if (thread.value()) shown = true;
                          });
    while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    screen = Subscription();
    // What the store does after a chat is left (its trim) has run.
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      wait(sync_->drained());
    }
  }

 private:
  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSync> sync_;
  ProviderContainer container_;
  std::unique_ptr<QWidget> window_;
  ChatListPane* pane_ = nullptr;
  int lastSeq_;
};

// Made in main, after the application object and before the benchmarks run, by chat count.
std::map<int, ListOverStore*> stores;

// Arg: how many chats (500 of 200 messages, 2,000 of 50).
void messageArrivesInAFullStore(benchmark::State& state) {
  ListOverStore* store = stores.at(static_cast<int>(state.range(0)));
  for (auto _ : state) store->arrive();
}
BENCHMARK(messageArrivesInAFullStore)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The resident memory (after giving freed memory back) with 1 chat opened and left, then 45.
void memoryAfterOpeningChats(benchmark::State& state) {
  ListOverStore* store = stores.at(500);
  auto residentMiB = [] {
    malloc_trim(0);
    return static_cast<double>(bench::residentKiB()) / 1024.0;
  };
  double one = 0;
  double many = 0;
  for (auto _ : state) {
    store->openAndLeave(1);
    one = residentMiB();
    for (int chat = 2; chat <= 45; ++chat) store->openAndLeave(chat);
    many = residentMiB();
  }
  state.counters["rss_after_1_mib"] = one;
  state.counters["rss_after_45_mib"] = many;
  state.counters["mib_per_chat"] = (many - one) / 44.0;
}
BENCHMARK(memoryAfterOpeningChats)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto big = std::make_unique<mirelvoss::ListOverStore>(500, 200);
  auto many = std::make_unique<mirelvoss::ListOverStore>(2000, 50);
  mirelvoss::stores = {{500, big.get()}, {2000, many.get()}};
  benchmark::RunSpecifiedBenchmarks();
  mirelvoss::stores.clear();
  many.reset();
  big.reset();
  benchmark::Shutdown();
  return 0;
}
