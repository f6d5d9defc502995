#pragma once
// Runs work on the thread pool and resumes the awaiting coroutine on its own thread with the
// result, or with the work's exception. Captured QImage and QByteArray values move to the
// worker and back without a copy.
//
//   auto job = [image = std::move(image)] { return pngOf(image); };   // named (g++ 12)
//   QByteArray png = co_await onWorker(std::move(job));

#include <exception>
#include <optional>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

namespace mirelvoss {

template <class Fn>
auto onWorker(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&>> {
  using T = std::invoke_result_t<Fn&>;
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  // Named, as every lambda and aggregate near a co_await here: g++ 12 destroys such a
  // temporary inside a co_await expression twice.
  auto run = [fn = std::move(fn)]() mutable {
    Outcome out;
    try {
      out.value.emplace(fn());
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  };
  QFuture<Outcome> future = QtConcurrent::run(std::move(run));
  Outcome outcome = co_await future;
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace mirelvoss
