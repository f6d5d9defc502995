// One caption change on a running call until the captions are drawn again: three finished
// lines of 300 characters each (one of the other person's with its translation, one own with
// both versions), the last line's translation changing each time. Aim: under 8 ms.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/features/call/call_captions.h"
#include "base/manual_clock.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

std::string words(const std::string& seed) {
  std::string out;
  while (out.size() < 300) out += seed + " ";
  return out.substr(0, 300);
}

void captionChangeUntilDrawn(benchmark::State& state) {
  ManualClock clock;
  QWidget window;
  window.resize(420, 900);
  auto* captions = new CallCaptions(
      clock, [](const std::string&) { return true; }, &window);
  captions->setGeometry(0, 0, 420, 900);
  std::vector<CaptionLine> lines = {
      {"L1", false, words("wie war die Reise nach Hause"), words("how was the trip home"), "", true,
       false, false},
      {"L2", true, words("long but lovely, thank you"), words("lang aber schön, danke"),
       words("long but beautiful, thanks"), true, false, false},
      {"L3", false, words("und das Wetter war gut"), words("and the weather was good"), "", true,
       false, false},
  };
  captions->setInputs(lines, "both", "both", std::nullopt, "Ben");
  window.show();
  QApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    lines[2].translation = words(n++ % 2 ? "and the weather was fine" : "and the weather was good");
    captions->setInputs(lines, "both", "both", std::nullopt, "Ben");
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    benchmark::DoNotOptimize(captions->grab());
  }
}
BENCHMARK(captionChangeUntilDrawn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv);
}
