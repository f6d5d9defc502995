// A message stored in a store of 500 chats of 200 messages each, until the chat list's row
// shows it and has repainted: the overview read again on the database's worker, its decoding,
// the providers and the row. The list is the service's list of the 500 chats.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTemporaryDir>

#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chats/chat_list.h"
#include "base/provider_scope.h"
#include "bench/support/event_loop.h"
#include "bench/support/messages.h"

namespace mirelvoss {
namespace {

constexpr int kChats = 500;
constexpr int kPerChat = 200;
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

// The store, the container over it and the pane, made once for the run.
class ListOverStore {
 public:
  ListOverStore() {
    database_ = AppDatabase::app(dir_.path());
    auto fill = [](SqlConnection& c) {
      for (int chat = 0; chat < kChats; ++chat) {
        for (int seq = 1; seq <= kPerChat; ++seq) insert(c, chat, seq, std::string(180, 'b'));
        c.execute("INSERT INTO cursors (chat_id, rev, read_seq) VALUES (?1, ?2, ?3)",
                  {chatId(chat), kPerChat, kPerChat - 10});
      }
    };
    wait(database_->batch(SqlTables("messages", "cursors"), fill));
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, nullptr);
    wait(sync_->start());

    ChatList list;
    for (int chat = 0; chat < kChats; ++chat) {
      list.push_back(ChatSummary::fromJson(Json{{"id", chatId(chat)},
                                                {"lastSeq", kPerChat},
                                                {"lastAt", "2024-01-01T00:00:00.000Z"},
                                                {"unread", 10},
                                                {"readSeq", kPerChat - 10},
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
    c.execute(
        "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, ?2, ?3, ?4, "
        "NULL, ?5)",
        {m["id"].get<std::string>(), chatId(chat), seq, seq, m.dump()});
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

 private:
  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSync> sync_;
  ProviderContainer container_;
  std::unique_ptr<QWidget> window_;
  ChatListPane* pane_ = nullptr;
  int lastSeq_ = kPerChat;
};

// Made in main, after the application object and before the benchmarks run.
ListOverStore* fullStore = nullptr;

void messageArrivesInAFullStore(benchmark::State& state) {
  for (auto _ : state) fullStore->arrive();
}
BENCHMARK(messageArrivesInAFullStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto store = std::make_unique<mirelvoss::ListOverStore>();
  mirelvoss::fullStore = store.get();
  benchmark::RunSpecifiedBenchmarks();
  store.reset();
  benchmark::Shutdown();
  return 0;
}
