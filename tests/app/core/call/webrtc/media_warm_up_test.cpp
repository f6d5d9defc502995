// The media's warm-up: once, on a worker thread, after the window was first shown.
#include <atomic>

#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/core/call/webrtc/media_warm_up.h"
#include "tests/support/async_wait.h"

namespace mirelvoss::test {
namespace {

TEST(MediaWarmUp, RunsOnceOffTheUiThreadAfterTheWindowIsFirstShown) {
  std::atomic<int> runs = 0;
  std::atomic<bool> offUi = false;
  QThread* ui = QThread::currentThread();
  QWidget window;
  warmUpMediaAfterShow(&window, [&] {
    // Set before the count goes up, so the wait that sees one run also finds this result in place.
    offUi = QThread::currentThread() != ui;
    ++runs;
  });
  flushEvents();
  // Waits out the pool before the count is read, so a run queued there too early would show.
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(runs, 0);

  window.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 5000));
  EXPECT_TRUE(offUi);
  // Showing the window again must not start another run, which would make the count 2.
  window.hide();
  window.show();
  flushEvents();
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace mirelvoss::test
