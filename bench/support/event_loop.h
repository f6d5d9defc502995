#pragma once
// What the benchmarks that need Qt's event loop share: waiting for a task, a future or a
// condition by running the loop, the process's processor time, and a main that makes the
// application object first.
//
//   auto rows = bench::wait(db.select("SELECT 1"));
//   int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv); }

#include <ctime>
#include <exception>
#include <type_traits>
#include <utility>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include "base/async.h"
#include "base/shared_future.h"

namespace mirelvoss::bench {

// Runs the event loop until the future has finished; rethrows its error.
template <class T>
T wait(const SharedFuture<T>& done) {
  while (!done.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if constexpr (std::is_void_v<T>) {
    if (done.hasError()) std::rethrow_exception(done.error());
  } else {
    return done.result();
  }
}

template <class T>
T wait(QCoro::Task<T> task) {
  return wait(share(std::move(task)));
}

// Runs the event loop until done() holds, looking at it at least every 20 ms. The loop sleeps
// between events, so the wait itself costs no processor time.
template <class Done>
void spinUntil(Done done) {
  QTimer look;
  look.start(20);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

inline void spinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  spinUntil([&] { return clock.elapsed() >= ms; });
}

inline double secondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time this process has used, in seconds, over all its threads.
inline double processSeconds() {
  return secondsOf(CLOCK_PROCESS_CPUTIME_ID);
}

// The processor time the calling thread has used, in seconds.
inline double threadSeconds() {
  return secondsOf(CLOCK_THREAD_CPUTIME_ID);
}

inline int runBenchmarks(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace mirelvoss::bench
