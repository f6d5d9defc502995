// The session client's per-answer and per-input work: reading the session cookie out of an
// answer's headers, and the activity tracker's handling of one input event.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/core/net/activity.h"
#include "app/core/net/session_cookie.h"
#include "base/manual_clock.h"
#include "bench/support/event_loop.h"

namespace mirelvoss {
namespace {

// The headers of a sign-in answer: a tracking cookie and the session with an Expires date.
void parseSignInCookies(benchmark::State& state) {
  const QString header = QStringLiteral(
      "theme=dark; Path=/; SameSite=Lax,pc_session=Zm9vYmFyYmF6cXV4LXNlc3Npb24tMDEyMzQ1Njc4OQ; "
      "Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT; HttpOnly; Secure; SameSite=Lax");
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);
  for (auto _ : state) benchmark::DoNotOptimize(parseSessionCookie(header, now));
}
BENCHMARK(parseSignInCookies);

// An answer without cookies: what nearly every call reads.
void parseNoCookie(benchmark::State& state) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);
  for (auto _ : state) benchmark::DoNotOptimize(parseSessionCookie(QString(), now));
}
BENCHMARK(parseNoCookie);

class BenchSignals final : public ActivitySignals {
 public:
  std::optional<Lifecycle> current() const override { return Lifecycle::resumed; }
  void touch() { emit input(); }
};

// Pointer moves while the user is active: each one stores a time and compares a flag.
void inputWhileActive(benchmark::State& state) {
  ManualClock clock;
  BenchSignals source;
  Activity activity(120'000, source, clock);
  for (auto _ : state) {
    source.touch();
    clock.advance(1);
  }
  benchmark::DoNotOptimize(activity.active());
}
BENCHMARK(inputWhileActive);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
