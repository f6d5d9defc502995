#pragma once
// Helpers for QCoro tasks (QCoro::Task<T> starts at once and can be awaited once):
//
//   detached(task, onError)  work that nobody awaits; its errors go to onError as a message
//                            (the application passes a function that writes to its log)
//   share(task)              the task's outcome as a SharedFuture that many can await
//   Once<T>                  a memoised start: the first run() starts the task, every later
//                            call returns the same future (start(), close(), refresh joins)
//   Turns                    one at a time, in the order asked (a store's read-modify-write)
//
//   Once<void> startup_;
//   SharedFuture<> start() { return startup_.run([this] { return startNow(); }); }
//
// Coroutines started here keep their arguments in their own frame, so pass owners by
// value (a shared_ptr, a QPointer) when the task uses an object that may go away.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QCoro/QCoroTask>
#include <QString>

#include "base/shared_future.h"

namespace mirelvoss {

// The text of an error: what() of a std::exception, else "unknown error".
QString errorMessage(const std::exception_ptr& error);
// The unqualified type name of an error, "ApiException" for mirelvoss::ApiException; for
// logs that name the kind of failure without its content.
std::string errorTypeName(const std::exception_ptr& error);

using ErrorSink = std::function<void(const QString& message)>;

namespace detail {

template <class T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, ErrorSink onError) {
  try {
    co_await task;
  } catch (...) {
    if (onError) onError(errorMessage(std::current_exception()));
  }
}

template <class T>
QCoro::Task<void> completeFrom(QCoro::Task<T> task, Completer<T> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      done.complete();
    } else {
      done.complete(co_await task);
    }
  } catch (...) {
    done.failWithCurrent();
  }
}

}  // namespace detail

// Lets a started task run to its end without an awaiter. Every exception it throws is
// caught and its message handed to onError; none escapes to the event loop.
template <class T>
void detached(QCoro::Task<T> task, ErrorSink onError) {
  // The wrapper's own Task is dropped at once; QCoro frees its frame when it finishes.
  detail::runDetached(std::move(task), std::move(onError));
}

// The outcome of a task as a shared future: its value, or the exception it threw.
template <class T>
SharedFuture<T> share(QCoro::Task<T> task) {
  Completer<T> done;
  SharedFuture<T> future = done.future();
  detail::completeFrom(std::move(task), std::move(done));
  return future;
}

template <class T = void>
class Once {
 public:
  // Starts the task made by start() on the first call; later calls return the same
  // future (start is not called again), whatever its outcome.
  template <class Start>
  SharedFuture<T> run(Start&& start) {
    if (!future_.isValid()) future_ = share(std::forward<Start>(start)());
    return future_;
  }
  bool started() const { return future_.isValid(); }
  // The memoised future; empty before the first run().
  const SharedFuture<T>& future() const { return future_; }

 private:
  SharedFuture<T> future_;
};

// Work that must not overlap takes turns: each turn begins when the one asked before it
// has ended, whatever that one's outcome, and ends when its Turn goes away.
//
//   Turns turns_;
//   QCoro::Task<void> save() {
//     Turns::Turn turn = co_await turns_.next();
//     ...                                  // nobody else holds a turn here
//   }
class Turns {
 public:
  class Turn {
   public:
    explicit Turn(Completer<> done) : done_(std::move(done)) {}
    Turn(Turn&& other) noexcept : done_(std::exchange(other.done_, std::nullopt)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (done_) done_->complete();
    }

   private:
    std::optional<Completer<>> done_;
  };

  QCoro::Task<Turn> next();

 private:
  SharedFuture<> tail_ = SharedFuture<>::ready();
};

}  // namespace mirelvoss
