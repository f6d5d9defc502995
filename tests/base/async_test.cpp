/*
 * Drives futures, shared tasks, one-time starts and detached tasks by hand: a Completer acts as
 * the gate, small coroutines wait on it, and a string list or counter records what resumed and
 * when. Completing a gate only schedules the waiters, so the tests flush the event loop or await a
 * future before they look at the log. The order of those steps is part of what is checked.
 */
#include "base/async.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QStringList>

#include "base/shared_future.h"
#include "tests/support/async_wait.h"

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

class ApiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the future and the name by value, because the coroutine frame outlives the call's
// arguments; the log is a pointer and must outlive the wait. The returned task is dropped by the
// callers, and the coroutine still runs on. Errors other than ApiError are not caught here.
QCoro::Task<void> awaitInto(SharedFuture<int> future, QStringList* log, QString name) {
  try {
    int value = co_await future;
    log->append(name + "=" + QString::number(value));
  } catch (const ApiError& e) {
    log->append(name + " caught " + e.what());
  }
}

TEST(SharedFuture, EveryAwaiterGetsTheValueInTheOrderTheyWaited) {
  Completer<int> done;
  QStringList log;
  for (const char* name : {"a", "b", "c"}) awaitInto(done.future(), &log, name);
  EXPECT_TRUE(done.complete(7));
  // Completing does not run the awaiters inside complete(); they resume on the loop.
  EXPECT_TRUE(log.isEmpty());
  test::flushEvents();
  EXPECT_EQ(log, QStringList({"a=7", "b=7", "c=7"}));

  // Awaiting a finished future does not suspend.
  awaitInto(done.future(), &log, "late");
  // No flush comes before this check, so the late awaiter must have run to its end inside the
  // call.
  EXPECT_EQ(log.last(), "late=7");
}

TEST(SharedFuture, AnErrorReachesEveryAwaiter) {
  Completer<int> done;
  QStringList log;
  awaitInto(done.future(), &log, "a");
  awaitInto(done.future(), &log, "b");
  EXPECT_TRUE(done.fail(std::make_exception_ptr(ApiError("network"))));
  test::flushEvents();
  awaitInto(done.future(), &log, "late");
  // The first two resumed in the flush; "late" joined after the failure and caught the same error
  // without another one.
  EXPECT_EQ(log, QStringList({"a caught network", "b caught network", "late caught network"}));
  EXPECT_TRUE(done.future().hasError());
  EXPECT_THROW(done.future().result(), ApiError);
}

TEST(SharedFuture, OnlyTheFirstCompletionCounts) {
  Completer<int> done;
  EXPECT_TRUE(done.complete(1));
  // A refused completion reports false and leaves the stored value alone, so the await below still
  // gives 1.
  EXPECT_FALSE(done.complete(2));
  EXPECT_FALSE(done.fail(std::make_exception_ptr(ApiError("late"))));
  EXPECT_EQ(test::await(done.future()), 1);
}

TEST(SharedFuture, AnAbandonedCompleterFailsItsFutureWithBrokenPromise) {
  SharedFuture<int> future;
  QStringList log;
  {
    Completer<int> done;
    future = done.future();
    Completer<int> copy = done;  // copies share the completion
    awaitInto(future, &log, "a");
  }
  // Both completers left at the brace above. As they share one completion, it is the loss of the
  // last copy that breaks the promise.
  EXPECT_TRUE(future.isFinished());
  EXPECT_THROW(test::await(future), BrokenPromise);
}

TEST(SharedFuture, VoidFuturesAndCallbacks) {
  Completer<> done;
  int calls = 0;
  done.future().onFinished([&] { ++calls; });
  done.complete();
  // Callbacks follow the same rule as awaiters: complete() only queues them.
  EXPECT_EQ(calls, 0);
  test::flushEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_NO_THROW(test::await(done.future()));
  EXPECT_NO_THROW(test::await(SharedFuture<>::ready()));
  EXPECT_THROW(test::await(SharedFuture<>::failed(std::make_exception_ptr(ApiError("x")))),
               ApiError);
  // A default-made future belongs to no completer, so waiting could never end; it is reported as a
  // logic error instead.
  EXPECT_THROW(test::await(SharedFuture<int>()), std::logic_error);
}

QCoro::Task<int> valueLater(SharedFuture<> gate, int value) {
  co_await gate;
  co_return value;
}

QCoro::Task<int> failLater(SharedFuture<> gate) {
  co_await gate;
  throw ApiError("refused");
}

TEST(Share, TurnsATaskIntoAFutureForManyAwaiters) {
  Completer<> gate;
  // The task has run up to its gate and waits there, which is why the shared future is unfinished
  // until gate.complete().
  SharedFuture<int> shared = share(valueLater(gate.future(), 5));
  QStringList log;
  awaitInto(shared, &log, "a");
  awaitInto(shared, &log, "b");
  EXPECT_FALSE(shared.isFinished());
  gate.complete();
  EXPECT_EQ(test::await(shared), 5);
  test::flushEvents();
  EXPECT_EQ(log, QStringList({"a=5", "b=5"}));

  Completer<> gate2;
  SharedFuture<int> failing = share(failLater(gate2.future()));
  gate2.complete();
  EXPECT_THROW(test::await(failing), ApiError);
}

TEST(Once, StartsOnceAndHandsEveryCallerTheSameOutcome) {
  Once<int> startup;
  EXPECT_FALSE(startup.started());
  Completer<> gate;
  int starts = 0;
  // Counts the calls and hands out a new task each time, so a second start would show in the
  // counter.
  auto start = [&] {
    ++starts;
    return valueLater(gate.future(), 42);
  };
  SharedFuture<int> first = startup.run(start);
  SharedFuture<int> second = startup.run(start);
  EXPECT_TRUE(startup.started());
  gate.complete();
  EXPECT_EQ(test::await(first), 42);
  EXPECT_EQ(test::await(second), 42);
  // A call after the finish still gets 42 from the first start; the counter below stays at 1.
  EXPECT_EQ(test::await(startup.run(start)), 42);
  EXPECT_EQ(starts, 1);

  // A failed start stays failed for every later caller too.
  Once<int> failed;
  Completer<> gate2;
  failed.run([&] { return failLater(gate2.future()); });
  gate2.complete();
  // gate2 is already open, so this second starter would yield 1 if it ran. Getting ApiError shows
  // that the first outcome was kept and the starter was not used.
  EXPECT_THROW(test::await(failed.run([&] { return valueLater(gate2.future(), 1); })), ApiError);
}

// Rethrows a stored exception, so a test can also use a type that does not derive from
// std::exception.
QCoro::Task<void> throwAfter(SharedFuture<> gate, std::exception_ptr error) {
  co_await gate;
  std::rethrow_exception(error);
}

TEST(Detached, EveryErrorReachesTheCallbackAsAMessage) {
  Completer<> gate;
  QStringList messages;
  auto sink = [&](const QString& message) { messages.append(message); };
  detached(throwAfter(gate.future(), std::make_exception_ptr(ApiError("http_500"))), sink);
  // An int has no what(), so its message falls back to "unknown error".
  detached(throwAfter(gate.future(), std::make_exception_ptr(42)), sink);
  detached(valueLater(gate.future(), 1), sink);
  EXPECT_TRUE(messages.isEmpty());
  gate.complete();
  test::flushEvents();
  // Three tasks ran but only two messages came: the one that returned a value reports nothing.
  EXPECT_EQ(messages, QStringList({"http_500", "unknown error"}));
}

TEST(ErrorNames, NameTheErrorWithoutItsNamespace) {
  // ApiError sits in an unnamed namespace inside mirelvoss, and both parts are gone from the name;
  // std:: is dropped the same way below.
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(ApiError("x"))), "ApiError");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(std::out_of_range("x"))), "out_of_range");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(BrokenPromise())), "BrokenPromise");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(3)), "int");
  EXPECT_EQ(errorMessage(std::make_exception_ptr(ApiError("bad_response"))), "bad_response");
}

}  // namespace
}  // namespace mirelvoss
