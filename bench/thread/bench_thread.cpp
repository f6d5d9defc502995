// The thread of a chat over a store on disk (no socket), in a window of 420 by 720:
// - opening a chat of 200 messages until its first frame is painted: the thread watch's
//   read on the database's worker, the rows, the row widgets near the viewport, the paint;
// - the resident memory with a chat of 200 and one of 5,000 messages open (run in this
//   order; compare their rss_mb);
// - scrolling the 5,000 messages from the newest to the oldest end and back, one frame per
//   step of a wheel notch (120 pixels) or of a page (the viewport's height): each frame moves,
//   builds and drops rows and paints.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTemporaryDir>

#include "app/core/i18n/t.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/common/in_view.h"
#include "base/provider_scope.h"
#include "bench/support/event_loop.h"
#include "bench/support/messages.h"
#include "bench/support/peak_memory.h"

namespace mirelvoss {
namespace {

const std::string kMe = "00000000-0000-4000-8000-000000000001";
const std::string kThem = "00000000-0000-4000-8000-000000000002";
constexpr int kSmall = 200;
constexpr int kLarge = 5000;
constexpr int kWidth = 420;
constexpr int kHeight = 720;

std::string uuid(const char* prefix, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}
std::string chatOf(int size) {
  return uuid("00000000", 1000 + size);
}

using bench::wait;

class ThreadBench {
 public:
  ThreadBench() {
    database_ = AppDatabase::app(dir_.path());
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, nullptr);
    // Written after the start, whose trim would keep 200 of each chat.
    wait(sync_->start());
    auto fill = [](SqlConnection& c) {
      for (int size : {kSmall, kLarge}) {
        for (int seq = 1; seq <= size; ++seq) {
          Json m = bench::serviceMessage(uuid("10000000", size * 10000 + seq), chatOf(size), seq,
                                         seq % 3 == 0 ? kMe : kThem);
          // Every few a short one, so rows differ in height as in a real chat.
          if (seq % 4 == 0) m["body"] = "ok, see you at " + std::to_string(seq % 24) + ":00";
          // Four days, so that day rows come between.
          m["createdAt"] = "2024-01-0" + std::to_string(1 + seq * 4 / (size + 1)) + "T10:00:00Z";
          c.execute(
              "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, ?2, ?3, "
              "?4, NULL, ?5)",
              {m["id"].get<std::string>(), chatOf(size), seq, seq, m.dump()});
        }
      }
    };
    wait(database_->batch(SqlTables("messages"), fill));
    context_->myId = kMe;
    context_->name = "Ana";
    container_.overrideWithValue(messagesRepoProvider, std::make_shared<MessagesRepo>(sync_));
    container_.overrideWithValue(storeClockProvider, static_cast<Clock*>(&SystemClock::instance()));
    container_.overrideWithValue(appInViewProvider, std::shared_ptr<AppInView>());
    window_ = std::make_unique<QWidget>();
    ProviderScope::attach(window_.get(), &container_);
    window_->resize(kWidth, kHeight);
    window_->show();
    QCoreApplication::processEvents();
  }
  ~ThreadBench() {
    close();
    window_.reset();
    wait(sync_->close());
    wait(database_->close());
  }

  // A new thread of the chat, until its first frame with the messages is painted.
  void open(int size) {
    thread_ = new Thread(QString::fromStdString(chatOf(size)), window_.get());
    thread_->setGeometry(0, 0, kWidth, kHeight);
    thread_->show();
    bool shown = false;
    watch_ = sync_->watch(chatOf(size), [this, &shown](std::vector<ChatMessage> items) {
      thread_->set({.messages = std::move(items),
                    .context = context_,
                    .active = true,
                    .hasHistory = true,
                    .translationOn = true});
      shown = true;
    });
    while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window_->repaint();
  }
  void close() {
    watch_ = {};
    delete thread_;
    thread_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Thread& thread() { return *thread_; }
  // One frame: the list moves to the offset and paints.
  void frame(int offset) {
    thread_->view()->jumpTo(offset);
    // What the move posted (new rows asking to be measured) runs before the paint.
    QCoreApplication::sendPostedEvents();
    window_->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 private:
  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSync> sync_;
  std::shared_ptr<BubbleContext> context_ = std::make_shared<BubbleContext>();
  ProviderContainer container_;
  std::unique_ptr<QWidget> window_;
  Thread* thread_ = nullptr;
  Subscription watch_;
};

// Made in main, after the application object and before the benchmarks run.
ThreadBench* threadBench = nullptr;

void openTheThreadOf200ToItsFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    threadBench->open(kSmall);
    state.PauseTiming();
    threadBench->close();
    state.ResumeTiming();
  }
}
BENCHMARK(openTheThreadOf200ToItsFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void residentMemoryWithTheThreadOpen(benchmark::State& state) {
  const int size = int(state.range(0));
  for (auto _ : state) {
    threadBench->open(size);
    // A pass to the oldest end and back, so that what scrolling keeps is counted too.
    const int top = threadBench->thread().view()->maxOffset();
    for (int offset = 0; offset <= top; offset += kHeight) threadBench->frame(offset);
    threadBench->frame(0);
    state.counters["rss_mb"] = double(bench::residentKiB()) / 1024.0;
    threadBench->close();
  }
}
BENCHMARK(residentMemoryWithTheThreadOpen)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One iteration is one frame; the list goes to the oldest end and back again.
void scrollTheThreadOf5000(benchmark::State& state) {
  const int step = int(state.range(0));
  threadBench->open(kLarge);
  int offset = 0;
  int direction = 1;
  for (auto _ : state) {
    const int top = threadBench->thread().view()->maxOffset();
    offset += direction * step;
    if (offset >= top) {
      offset = top;
      direction = -1;
    } else if (offset <= 0) {
      offset = 0;
      direction = 1;
    }
    threadBench->frame(offset);
  }
  state.counters["rows_built"] = double(threadBench->thread().view()->builtKeys().size());
  state.counters["frames_end_to_end"] =
      double(threadBench->thread().view()->maxOffset()) / double(step);
  threadBench->close();
}
BENCHMARK(scrollTheThreadOf5000)->Arg(120)->Arg(kHeight)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  mirelvoss::Fonts::load();
  mirelvoss::setAppTexts(mirelvoss::Texts::load());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto made = std::make_unique<mirelvoss::ThreadBench>();
  mirelvoss::threadBench = made.get();
  benchmark::RunSpecifiedBenchmarks();
  made.reset();
  benchmark::Shutdown();
  return 0;
}
