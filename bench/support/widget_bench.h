#pragma once
// The main of the benchmarks that draw the program's widgets: an offscreen application (unless
// QT_QPA_PLATFORM asks for another platform), the program's fonts and texts, then the
// benchmarks. What the benchmarks share can be made once, after the arguments are read: it is
// reachable through the given pointer while they run and destroyed before the application.
//
//   int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
//
//   bench::ThreadWindow* window = nullptr;   // what the benchmarks use
//   int main(int argc, char** argv) {
//     return bench::runWidgetBenchmarks(argc, argv, window, fillBoth);   // ThreadWindow(fillBoth)
//   }

#include <memory>
#include <utility>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"

namespace mirelvoss::bench {

namespace detail {

template <class Run>
int widgetMain(int argc, char** argv, Run run) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Fonts::load();
  setAppTexts(Texts::load());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run();
  benchmark::Shutdown();
  return 0;
}

}  // namespace detail

inline int runWidgetBenchmarks(int argc, char** argv) {
  return detail::widgetMain(argc, argv, [] { benchmark::RunSpecifiedBenchmarks(); });
}

// Makes a Shared from args for the benchmarks, pointed to by shared while they run.
template <class Shared, class... Args>
int runWidgetBenchmarks(int argc, char** argv, Shared*& shared, Args&&... args) {
  return detail::widgetMain(argc, argv, [&] {
    auto made = std::make_unique<Shared>(std::forward<Args>(args)...);
    shared = made.get();
    benchmark::RunSpecifiedBenchmarks();
    shared = nullptr;
  });
}

}  // namespace mirelvoss::bench
