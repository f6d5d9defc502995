// Opening chats that hold a megabyte message (longer than anyone can type here, but a peer or a
// faulty service can send one), in a window of 420 by 720, each chat of 200 messages with the
// big one third from the newest end, so that it is in view when the chat opens:
// - opening such a chat until its first frame is painted, with nothing laid out before (the
//   first opening in a run), the megabyte in words of varied letters or in one unbroken run;
// - 50 switches, as a person clicks at five a second, across three chats: a plain one and the
//   two with a megabyte. Each switch closes the open thread and opens the next one until its
//   first frame is painted; "slowest_ms" is the slowest of them and "slowest_cpu_ms" the most
//   processor time the window's thread spent on one (the machine's load does not add to it);
//   the time is the mean.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

#include "app/features/chat/bubble/text_layouts.h"
#include "bench/support/messages.h"
#include "bench/support/thread_window.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

using bench::kMe;
using bench::kThem;
using bench::uuid;
constexpr int kSize = 200;
constexpr int kBigSeq = kSize - 2;
constexpr std::size_t kMegabyte = std::size_t(1) << 20;

enum Chat { plain, words, unbroken };

std::string chatOf(Chat chat) {
  return uuid("00000000", 3000 + int(chat));
}

// A megabyte of words of two to ten letters, drawn from a fixed sequence so that no two
// stretches repeat; or one run of a single letter.
std::string megabyte(Chat chat) {
  if (chat == unbroken) return std::string(kMegabyte, 'w');
  return bench::wordsOf(kMegabyte, 12345);
}

void fill(SqlConnection& c) {
  for (Chat chat : {plain, words, unbroken}) {
    for (int seq = 1; seq <= kSize; ++seq) {
      Json m = bench::serviceMessage(uuid("30000000", int(chat) * 10000 + seq), chatOf(chat), seq,
                                     seq % 3 == 0 ? kMe : kThem);
      if (seq % 4 == 0) m["body"] = "ok, see you at " + std::to_string(seq % 24) + ":00";
      if (chat != plain && seq == kBigSeq) {
        m["body"] = megabyte(chat);
        m["original"] = nullptr;
      }
      bench::insertMessage(c, m, chatOf(chat), seq);
    }
  }
}

class SwitchBench : public bench::ThreadWindow {
 public:
  SwitchBench() : ThreadWindow(fill) {}
  void open(Chat chat) { ThreadWindow::open(chatOf(chat), /*translationOn=*/true); }
};

SwitchBench* switchBench = nullptr;

void openAChatWithAMegabyteTheFirstTime(benchmark::State& state, Chat chat) {
  for (auto _ : state) {
    switchBench->open(chat);
    state.PauseTiming();
    switchBench->close();
    TextLayouts::shared().clear();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(openAChatWithAMegabyteTheFirstTime, words, words)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(openAChatWithAMegabyteTheFirstTime, unbroken, unbroken)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One iteration is one switch; fifty of them.
void switchAcrossThreeChats(benchmark::State& state) {
  constexpr Chat kOrder[] = {plain, words, unbroken};
  int next = 0;
  double slowest = 0;
  double slowestCpu = 0;
  switchBench->open(kOrder[next]);
  for (auto _ : state) {
    next = (next + 1) % 3;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMs();
    switchBench->close();
    switchBench->open(kOrder[next]);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    slowest = std::max(slowest, ms);
    slowestCpu = std::max(slowestCpu, threadCpuMs() - cpuStart);
    state.SetIterationTime(ms / 1000.0);
  }
  switchBench->close();
  state.counters["slowest_ms"] = slowest;
  state.counters["slowest_cpu_ms"] = slowestCpu;
}
BENCHMARK(switchAcrossThreeChats)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv, mirelvoss::switchBench);
}
