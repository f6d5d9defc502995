// The thread of a chat over a store on disk (no socket), in a window of 420 by 720:
// - opening a chat of 200 messages until its first frame is painted: the thread watch's
//   read on the database's worker, the rows, the row widgets near the viewport, the paint;
// - the resident memory with a chat of 200 and one of 5,000 messages open (run in this
//   order; compare their rss_mb);
// - scrolling the 5,000 messages from the newest to the oldest end and back, one frame per
//   step of a wheel notch (120 pixels) or of a page (the viewport's height): each frame moves,
//   builds and drops rows and paints.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/messages.h"
#include "bench/support/peak_memory.h"
#include "bench/support/thread_window.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

using bench::kMe;
using bench::kThem;
using bench::uuid;
constexpr int kSmall = 200;
constexpr int kLarge = 5000;
constexpr int kHeight = bench::kThreadHeight;

std::string chatOf(int size) {
  return uuid("00000000", 1000 + size);
}

// A chat of 200 and one of 5,000 messages.
void fillBoth(SqlConnection& c) {
  for (int size : {kSmall, kLarge}) {
    for (int seq = 1; seq <= size; ++seq) {
      Json m = bench::serviceMessage(uuid("10000000", size * 10000 + seq), chatOf(size), seq,
                                     seq % 3 == 0 ? kMe : kThem);
      // Every few a short one, so rows differ in height as in a real chat.
      if (seq % 4 == 0) m["body"] = "ok, see you at " + std::to_string(seq % 24) + ":00";
      // Four days, so that day rows come between.
      m["createdAt"] = "2024-01-0" + std::to_string(1 + seq * 4 / (size + 1)) + "T10:00:00Z";
      bench::insertMessage(c, m, chatOf(size), seq);
    }
  }
}

// The thread of a chat of that size, translation on.
class ThreadBench : public bench::ThreadWindow {
 public:
  ThreadBench() : ThreadWindow(fillBoth) {}
  void open(int size) { ThreadWindow::open(chatOf(size), /*translationOn=*/true); }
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
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv, mirelvoss::threadBench);
}
