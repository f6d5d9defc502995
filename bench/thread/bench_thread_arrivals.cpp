// An open chat as messages arrive: a chat open at its newest end in a window of 420 by 720,
// fed as the chat page feeds its thread (the thread's provider over the store's watch, the
// quoted messages looked up by id); messages arrive one at a time, in turn from each person as
// two people chat, each stored as the sync engine stores it and drawn before the next.
// - thousandMessagesArriveInAnOpenChat: 1,000 arrivals in a chat of 200. The counters give the
//   heap in use (malloc's count, which frees show at once) and the resident set, before and
//   after, what each grew by, and the heap once the chat is closed again.
// - aMessageArrivesInALongOpenChat/<n>: arrivals in a chat of n messages: the time is that of
//   one arrival from its write to its frame, the CPU that of the whole process (the store's
//   worker thread included).
#include <malloc.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/features/chat/chat_page.h"
#include "app/features/chats/chats_state.h"
#include "bench/support/messages.h"
#include "bench/support/peak_memory.h"
#include "bench/support/thread_window.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

using bench::kMe;
using bench::kThem;
using bench::uuid;
constexpr int kStored = 200;
constexpr int kArriving = 1000;

const std::string kChat = uuid("00000000", 4000);

Json messageOf(int seq) {
  Json m = bench::serviceMessage(uuid("40000000", seq), kChat, seq, seq % 2 == 0 ? kMe : kThem);
  // Texts of varied lengths, as people write them.
  m["body"] = std::string(20 + (seq * 37) % 200, char('a' + seq % 26));
  return m;
}

std::function<void(SqlConnection&)> fill(int stored) {
  return [stored](SqlConnection& c) {
    for (int seq = 1; seq <= stored; ++seq) bench::insertMessage(c, messageOf(seq), kChat, seq);
  };
}

// The thread of the chat as the chat page shows it.
class PageWindow : public bench::ThreadWindow {
 public:
  explicit PageWindow(int stored) : ThreadWindow(fill(stored)) {}
  void open() {
    makeThread(kChat);
    const QString id = QString::fromStdString(kChat);
    watch_ = container_.listen(
        threadProvider(id), [this](const AsyncValue<ChatMessages>& thread) {
          if (!thread.hasValue()) return;
          // A copy of the provider's value, as a read gives it, handed on.
          showAsPage(*thread.value());
          shown_ = true;
        });
    waitShown();
  }
  // One message of the seq arrives: stored, then waited for until the thread has it, drawn.
  void arrive(int seq) {
    const Json m = messageOf(seq);
    const std::string key = m["id"].get<std::string>();
    store([&](SqlConnection& c) { bench::insertMessage(c, m, kChat, seq); });
    bench::spinUntil([&] {
      const std::vector<ThreadEntry>& rows = thread().rows();
      return !thread().input().messages.empty() &&
             thread().input().messages.back().key == key && !rows.empty();
    });
    frame(0);
  }
};

double heapMiB() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double residentMiB() {
  return double(bench::residentKiB()) / 1024.0;
}

void thousandMessagesArriveInAnOpenChat(benchmark::State& state) {
  PageWindow window(kStored);
  malloc_trim(0);
  const double heapClosed = heapMiB();
  window.open();
  window.frame(0);
  malloc_trim(0);
  const double heapBefore = heapMiB();
  const double rssBefore = residentMiB();
  int seq = kStored;
  for (auto _ : state) window.arrive(++seq);
  malloc_trim(0);
  state.counters["heap_before_mib"] = heapBefore;
  state.counters["heap_after_mib"] = heapMiB();
  state.counters["heap_growth_mib"] = heapMiB() - heapBefore;
  state.counters["rss_before_mib"] = rssBefore;
  state.counters["rss_growth_mib"] = residentMiB() - rssBefore;
  state.counters["messages_held"] = double(window.thread().input().messages.size());
  // Closed: the store trims the chat again, and the page lets go of its thread.
  window.close();
  bench::spinFor(200);
  malloc_trim(0);
  state.counters["heap_closed_growth_mib"] = heapMiB() - heapClosed;
}
BENCHMARK(thousandMessagesArriveInAnOpenChat)
    ->Iterations(kArriving)
    ->Unit(benchmark::kMillisecond);

void aMessageArrivesInALongOpenChat(benchmark::State& state) {
  const int stored = int(state.range(0));
  PageWindow window(stored);
  window.open();
  window.frame(0);
  int seq = stored;
  // A few first, so that the rows near the end are built and measured.
  for (int i = 0; i < 5; ++i) window.arrive(++seq);
  for (auto _ : state) window.arrive(++seq);
}
BENCHMARK(aMessageArrivesInALongOpenChat)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(60)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv);
}
