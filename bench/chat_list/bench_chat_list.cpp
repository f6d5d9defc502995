// A message arriving over the socket in a store of 500 chats of 200 messages each (and 2,000
// of 50), until the chat list shows it in the chat's row at the top of the list, painted: for
// the chat already on top, and for a chat in the middle and at the bottom of the list, which
// the message moves to the top. The message is stored by the engine, the list is fetched
// again from a service on loopback that answers in its new order, and the overview and the
// pane follow. Also the processor time of everything one message costs (the whole process,
// over 300 ms, fetch included), how many states the chat's row showed meanwhile, and how
// many of them had the chat on top with its old preview. And the resident memory after
// opening 1 and 45 of those chats one after the other, each closed again as a chat screen
// that is left closes its thread.
#include <malloc.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync_rows.h"
#include "app/features/chats/chat_list.h"
#include "app/platform/secrets/secret_store.h"
#include "base/provider_scope.h"
#include "bench/support/event_loop.h"
#include "bench/support/list_service.h"
#include "bench/support/messages.h"
#include "bench/support/peak_memory.h"
#include "bench/support/socket_feed.h"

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

class NoSecrets final : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  QCoro::Task<void> write(QString, QString) override { co_return; }
  QCoro::Task<void> remove(QString) override { co_return; }
  QCoro::Task<void> removeAll() override { co_return; }
};

// The store of `chats` chats of `perChat` messages, the engine over it with its socket, the
// chat list fetched from the list service, the container over them and the pane, made once
// for the run.
class ListOverStore {
 public:
  ListOverStore(int chats, int perChat)
      : activity_(std::make_shared<Activity>(std::nullopt, still_)) {
    database_ = AppDatabase::app(dir_.path());
    auto fill = [chats, perChat](SqlConnection& c) {
      for (int chat = 0; chat < chats; ++chat) {
        for (int seq = 1; seq <= perChat; ++seq) {
          syncrows::storeMessage(c, syncrows::messageToStore(message(chat, seq), std::nullopt),
                                 false, false);
        }
        c.execute("INSERT INTO cursors (chat_id, rev, read_seq) VALUES (?1, ?2, ?3)",
                  {chatId(chat), perChat, perChat - 10});
      }
    };
    wait(database_->batch(SqlTables("messages", "cursors"), fill));
    for (int chat = 0; chat < chats; ++chat) {
      order_.push_back(chat);
      lastSeq_[chat] = perChat;
    }
    serveList();

    socket_ = ChatSocket::create(
        QUrl("ws://127.0.0.1:1/ws"), bench::cookie, activity_, [] {},
        [this](const QUrl&, const Headers&) -> SocketConnection* { return &connection_; });
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, socket_);
    socket_->start();
    wait(sync_->start());
    // Every chat in step with the service.
    for (int chat = 0; chat < chats; ++chat) {
      connection_.push(QByteArray::fromStdString(Json{
          {"type", "sync.done"},
          {"chatId", chatId(chat)},
          {"rev", perChat},
          {"more", false},
          {"full", false},
          {"clearedSeq", 0},
          {"readSeq", perChat - 10},
          {"receipts",
           {{"delivered", 0}, {"read", 0}}}}.dump()));
    }
    api_ = Api::create(list_.base(), SessionStore::create(std::make_shared<NoSecrets>()),
                       std::make_shared<QNetworkAccessManager>());
    // As the provider makes it: the list is written once the engine has caught up.
    repo_ = std::make_shared<ChatsRepo>(api_, database_, sync_->startup(), socket_,
                                        [this] { return sync_->caughtUp(); });
    wait(repo_->start());

    container_.overrideWithValue(chatAccountProvider, QString::fromStdString(kMe));
    container_.overrideWithValue(chatSyncProvider, sync_);
    container_.overrideWithValue(chatsRepoProvider, repo_);
    container_.overrideWithValue(chatLiveProvider, nullptr);
    window_ = std::make_unique<QWidget>();
    ProviderScope::attach(window_.get(), &container_);
    pane_ = new ChatListPane(std::nullopt, window_.get());
    window_->resize(360, 720);
    window_->show();
    bench::spinUntil([this] {
      const std::vector<ChatListRow*> rows = pane_->rows();
      return rows.size() == order_.size() && !rows.front()->preview().isEmpty() &&
             !rows.back()->preview().isEmpty();
    });
    settle();
  }
  ~ListOverStore() {
    window_.reset();
    container_.invalidate(chatSyncProvider);
    wait(repo_->close());
    wait(sync_->close());
    socket_->close();
    wait(database_->close());
  }

  // The chat at that index of the list.
  int at(std::size_t index) const { return order_.at(index); }

  struct Arrival {
    double drawnSeconds = 0;
    double processorSeconds = 0;
    int shownStates = 0;
    int staleStates = 0;
  };

  // The service moves the chat to the top of its list and sends its next message; waits
  // until the pane shows the message in the chat's row at the top and has painted it, then
  // until 300 ms after the message to count the processor time of everything that follows.
  // Each time the loop waits for more events (where the window may paint) the chat's row is
  // looked at: the states it showed (its place and its preview) are counted, and those with
  // the chat on top and its old preview.
  Arrival arrive(int chat) {
    const std::int64_t seq = ++lastSeq_[chat];
    Json m = message(chat, static_cast<int>(seq));
    const std::string body = "arrived " + std::to_string(seq);
    m["body"] = body;
    m["createdAt"] = "2024-01-02T00:00:00.000Z";
    const QByteArray frame =
        QByteArray::fromStdString(Json{{"type", "message.new"}, {"message", m}}.dump());
    std::erase(order_, chat);
    order_.push_front(chat);
    serveList();
    const int fetched = list_.answered();
    const QString shown = QString::fromStdString(body);
    const QString rowName = QStringLiteral("chat-row-") + QString::fromStdString(chatId(chat));

    Arrival out;
    auto state = [&] {
      const std::vector<ChatListRow*> rows = pane_->rows();
      for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index]->objectName() == rowName) return std::pair(index, rows[index]->preview());
      }
      return std::pair(rows.size(), QString());
    };
    std::pair<std::size_t, QString> last = state();
    auto look = [&] {
      const std::pair<std::size_t, QString> now = state();
      if (now == last) return;
      last = now;
      ++out.shownStates;
      if (now.first == 0 && now.second != shown) ++out.staleStates;
    };
    const double cpu = bench::processSeconds();
    QElapsedTimer clock;
    clock.start();
    connection_.push(frame);
    bench::spinUntil([&] {
      look();
      return last.first == 0 && last.second == shown;
    });
    pane_->rows().front()->repaint();
    out.drawnSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    bench::spinUntil([&] {
      look();
      return clock.elapsed() >= 300;
    });
    out.processorSeconds = bench::processSeconds() - cpu;
    if (list_.answered() == fetched) std::fprintf(stderr, "the list was not fetched again\n");
    return out;
  }

  // Opens the chat's thread as a chat screen does, until it has its items, and closes it.
  void openAndLeave(int chat) {
    bool shown = false;
    Subscription screen =
        container_.listen(threadProvider(QString::fromStdString(chatId(chat))),
                          [&shown](const AsyncValue<ChatMessages>& thread) {
                            if (thread.value()) shown = true;
                          });
    while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    screen = Subscription();
    settle();
  }

 private:
  static Json message(int chat, int seq) {
    return bench::serviceMessage(uuid("10000000", chat * 1000 + seq), chatId(chat), seq,
                                 seq % 2 ? kThem : kMe);
  }

  // What the store does after a change (the overview, a trim) has run.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::processEvents();
      wait(sync_->drained());
    }
  }

  // The list as the service gives it: newest first.
  void serveList() {
    Json chats = Json::array();
    for (int chat : order_) {
      chats.push_back(Json{{"id", chatId(chat)},
                           {"lastSeq", lastSeq_[chat]},
                           {"lastAt", "2024-01-01T00:00:00.000Z"},
                           {"unread", 10},
                           {"readSeq", lastSeq_[chat] - 10},
                           {"other",
                            {{"id", kThem},
                             {"username", "them"},
                             {"displayName", "Someone " + std::to_string(chat)},
                             {"avatar", nullptr}}}});
    }
    list_.setBody(QByteArray::fromStdString(Json{{"chats", std::move(chats)}}.dump()));
  }

  QTemporaryDir dir_;
  bench::StillSignals still_;
  std::shared_ptr<Activity> activity_;
  bench::FeedConnection connection_;
  bench::ListService list_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSocket> socket_;
  std::shared_ptr<ChatSync> sync_;
  std::shared_ptr<Api> api_;
  std::shared_ptr<ChatsRepo> repo_;
  ProviderContainer container_;
  std::unique_ptr<QWidget> window_;
  ChatListPane* pane_ = nullptr;
  std::deque<int> order_;
  std::map<int, std::int64_t> lastSeq_;
};

// Made in main, after the application object and before the benchmarks run, by chat count.
std::map<int, ListOverStore*> stores;

// Args: how many chats (500 of 200 messages, 2,000 of 50), and the index in the list of the
// chat the message is for (0: on top already; else it moves to the top). The time is until
// the row is painted on top with the message; cpu_ms is the processor time of one message,
// row_states how many states (place and preview) the chat's row showed between waits of the
// loop, stale_states how many of them had the chat on top with its old preview, each per
// message.
void messageArrivesInAFullStore(benchmark::State& state) {
  ListOverStore* store = stores.at(static_cast<int>(state.range(0)));
  const auto from = static_cast<std::size_t>(state.range(1));
  double cpu = 0;
  int states = 0;
  int stale = 0;
  for (auto _ : state) {
    const ListOverStore::Arrival arrival = store->arrive(store->at(from));
    state.SetIterationTime(arrival.drawnSeconds);
    cpu += arrival.processorSeconds;
    states += arrival.shownStates;
    stale += arrival.staleStates;
  }
  auto perMessage = [](double value) {
    return benchmark::Counter(value, benchmark::Counter::kAvgIterations);
  };
  state.counters["cpu_ms"] = perMessage(cpu * 1000.0);
  state.counters["row_states"] = perMessage(states);
  state.counters["stale_states"] = perMessage(stale);
}
BENCHMARK(messageArrivesInAFullStore)
    ->ArgNames({"chats", "from"})
    ->Args({500, 0})
    ->Args({500, 250})
    ->Args({500, 499})
    ->Args({2000, 0})
    ->Args({2000, 1999})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseManualTime();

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
