// Caption updates as they arrive during a call, on the UI thread: 10,000 agent line messages
// (partial words growing, then the final words, then the translation, for both people in turn)
// through CaptionBook::apply and shownLines in "voice" mode. Aim: under 20 us per update.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/core/call/caption_book.h"

namespace mirelvoss {
namespace {

constexpr int kUpdates = 10'000;

std::vector<LiveDataLine> updates() {
  const std::string spoken =
      "Hello, can you hear me? The line is a little quiet today, but I think it works.";
  std::vector<LiveDataLine> out;
  out.reserve(kUpdates);
  for (int line = 0; static_cast<int>(out.size()) < kUpdates; ++line) {
    const std::string speaker = line % 2 == 0 ? "me" : "peer";
    // Five growing partials, the final words, then the translation.
    for (int step = 0; step < 7 && static_cast<int>(out.size()) < kUpdates; ++step) {
      LiveDataLine message;
      message.v = 1;
      message.line.id = "L" + std::to_string(line);
      message.line.speakerId = speaker;
      message.line.isFinal = step >= 5;
      message.line.original =
          step < 5 ? spoken.substr(0, spoken.size() * static_cast<std::size_t>(step + 1) / 6)
                   : spoken;
      if (step == 6) message.line.translation = "[de] " + spoken;
      message.line.lang = "en";
      message.line.to = "de";
      out.push_back(std::move(message));
    }
  }
  return out;
}

void BM_CaptionUpdates(benchmark::State& state) {
  const std::vector<LiveDataLine> messages = updates();
  for (auto _ : state) {
    CaptionBook book;
    std::int64_t now = 1'700'000'000'000;
    std::size_t shown = 0;
    for (const LiveDataLine& message : messages) {
      book.apply(message, "me", now);
      shown += shownLines(*book.lines(), "voice", std::nullopt).size();
      now += 40;
    }
    benchmark::DoNotOptimize(shown);
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_CaptionUpdates)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

BENCHMARK_MAIN();
