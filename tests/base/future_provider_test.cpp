/*
 * Follows asynchronous loads through their loading, data and error states, and a provider that
 * publishes values pushed to it. The providers are namespace constants, so they reach the running
 * test's gate, counter and feed through one global pointer that the fixture sets and clears. A
 * test replaces the gate before it invalidates, then completes it and flushes the loop to let the
 * load finish.
 */
#include "base/future_provider.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <QStringList>

#include "base/notifier.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::future_provider_test {

struct Trace {
  Completer<int> gate;  // what the next load waits for
  int loads = 0;
  Notifier<int> feed;
  // Lets a test hold on to the handle of a build that has since been replaced.
  SelfHandle<AsyncValue<int>> lastSelf;  // of the newest build of streamed
};
Trace* trace = nullptr;

class LoadingProviders : public ::testing::Test {
 protected:
  void SetUp() override { trace = &trace_; }
  void TearDown() override { trace = nullptr; }
  Trace trace_;
};

// Writes a state as one line with the value it still carries, or "-" for none: a failed reload
// after 6 reads "error offline 6".
QString describe(const AsyncValue<int>& v) {
  QString value = v.value() ? QString::number(*v.value()) : "-";
  switch (v.state()) {
    case AsyncValue<int>::State::Loading:
      return "loading " + value;
    case AsyncValue<int>::State::Data:
      return "data " + value;
    case AsyncValue<int>::State::Error:
      return "error " + errorMessage(v.error()) + " " + value;
  }
  return {};
}

const FutureProvider<int> load("load", [](Ref) -> QCoro::Task<int> {
  ++trace->loads;
  // The gate's future is taken when the load starts, so putting a new gate in the trace does not
  // redirect a load already waiting.
  SharedFuture<int> next = trace->gate.future();
  co_return co_await next;
});
const Provider<QString> loadUser("loadUser", [](Ref ref) { return describe(ref.watch(load)); });

TEST_F(LoadingProviders, LoadsKeepTheLastValueWhileReloadingAndAfterAFailure) {
  ProviderContainer container;
  QStringList seen;
  // Listening does not report the state found at that moment, so the log begins with "data 5" and
  // has no "loading -".
  Subscription sub = container.listen(loadUser, [&](const QString& v) { seen << v; });
  EXPECT_EQ(container.read(loadUser), "loading -");

  trace->gate.complete(5);
  test::flushEvents();
  // Must come before invalidate(): the listened load restarts at once and would otherwise pick up
  // the finished gate and give 5 again.
  trace->gate = {};
  container.invalidate(load);
  trace->gate.complete(6);
  test::flushEvents();
  trace->gate = {};
  container.invalidate(load);
  trace->gate.fail(std::make_exception_ptr(std::runtime_error("offline")));
  test::flushEvents();

  EXPECT_EQ(seen, QStringList({"data 5", "loading 5", "data 6", "loading 6", "error offline 6"}));
  // One for the first build and one for each invalidation.
  EXPECT_EQ(trace->loads, 3);
}

TEST_F(LoadingProviders, AResultOfAnOlderLoadIsDropped) {
  ProviderContainer container;
  Subscription sub = container.listen(load);
  // This copy keeps the first completion alive; without it, replacing the gate would break the
  // promise the first load waits on.
  Completer<int> first = trace->gate;
  trace->gate = {};
  container.invalidate(load);  // a second load waits for the new gate
  first.complete(100);
  test::flushEvents();
  // The 100 came from a load that is no longer current, so it shows up neither as data nor as the
  // value kept while loading.
  EXPECT_EQ(describe(container.read(load)), "loading -");
  trace->gate.complete(200);
  test::flushEvents();
  EXPECT_EQ(describe(container.read(load)), "data 200");
}

const FutureFamily<int, int> doubled("doubled", [](Ref, int n) -> QCoro::Task<int> {
  co_return n * 2;  // finishes before the factory returns
});

TEST_F(LoadingProviders, ALoadThatFinishesAtOnceHasNoLoadingStep) {
  ProviderContainer container;
  EXPECT_EQ(describe(container.read(doubled(21))), "data 42");
  // The overridden state goes straight to the dependents, and no gate has to open.
  container.overrideWithValue(load, AsyncValue<int>::data(9));
  EXPECT_EQ(container.read(loadUser), "data 9");
}

// A provider that publishes what a source pushes, as a stream would.
const Provider<AsyncValue<int>> streamed("streamed", [](ProviderRef<AsyncValue<int>> ref) {
  SelfHandle<AsyncValue<int>> self = ref.self();
  trace->lastSelf = self;
  // The subscription is tied to this build through the ref, while the callback publishes through
  // the handle, which can tell whether its build is still current.
  ref.keep(trace->feed.listen([self](int v) { self.set(AsyncValue<int>::data(v)); }));
  return AsyncValue<int>::loading();
});
const Provider<int> streamUser("streamUser", [](Ref ref) {
  const AsyncValue<int> v = ref.watch(streamed);
  // -1 marks the state without a value, so a rebuild is visible in the numbers.
  return v.value() ? *v.value() * 2 : -1;
});

TEST_F(LoadingProviders, ASelfPublishingProviderDrivesItsDependents) {
  ProviderContainer container;
  std::vector<int> seen;
  Subscription sub = container.listen(streamUser, [&](int v) { seen.push_back(v); });
  trace->feed.set(4);
  trace->feed.set(5);
  EXPECT_EQ(seen, std::vector<int>({8, 10}));

  // After a rebuild only the new build publishes; the old build's handle is inert.
  SelfHandle<AsyncValue<int>> old = trace->lastSelf;
  container.invalidate(streamed);
  EXPECT_FALSE(old.isCurrent());
  EXPECT_FALSE(old.set(AsyncValue<int>::data(1)));
  EXPECT_TRUE(trace->lastSelf.isCurrent());
  trace->feed.set(6);
  // The rebuild falls back to loading and gives -1: the new build does not hear the 5 still held
  // by the feed. The next push of 6 gives 12.
  EXPECT_EQ(seen, std::vector<int>({8, 10, -1, 12}));
}

}  // namespace mirelvoss::future_provider_test
