#pragma once
// The one shared future of the code base: a result that many can await and that is
// completed once, with a value or with an error (an exception).
//
//   Completer<int> done;                 // the producing side; copies share it
//   SharedFuture<int> f = done.future(); // the consuming side; copies share it
//   int v = co_await f;                  // in any QCoro coroutine; every awaiter gets a copy
//   done.complete(42);                   // or done.fail(std::make_exception_ptr(...))
//
// Rules:
// - The first complete/fail wins; later ones return false and change nothing.
// - Awaiters and onFinished callbacks that were waiting are resumed later on the event
//   loop (a posted call, in the order they began to wait), never inside complete() itself,
//   so a producer can complete a future in the middle of its own bookkeeping. Awaiting a
//   future that is already finished does not suspend.
// - An error reaches every awaiter: each co_await rethrows the same exception.
// - When the last copy of a Completer goes away without completing, the future fails with
//   BrokenPromise, so nobody waits forever on an abandoned operation.
// - Single-threaded: complete, fail and await on the event loop thread only.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace mirelvoss {

// The error of a future whose completer was dropped without completing it.
class BrokenPromise : public std::runtime_error {
 public:
  BrokenPromise() : std::runtime_error("the operation was abandoned before it completed") {}
};

namespace detail {

// Runs fn on the application's event loop after what is already queued there. Without an
// application object (after shutdown) fn is dropped.
void postToLoop(std::function<void()> fn);

template <class T>
struct FutureState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
  std::vector<std::function<void()>> continuations;

  bool settle(std::optional<Stored> v, std::exception_ptr e) {
    if (done) return false;
    done = true;
    value = std::move(v);
    error = std::move(e);
    if (!continuations.empty()) {
      postToLoop([waiting = std::exchange(continuations, {})] {
        for (const auto& next : waiting) next();
      });
    }
    return true;
  }

  void whenDone(std::function<void()> next) {
    if (done) {
      postToLoop(std::move(next));
    } else {
      continuations.push_back(std::move(next));
    }
  }
};

}  // namespace detail

template <class T = void>
class SharedFuture {
  using State = detail::FutureState<T>;

 public:
  // An empty future: not valid; awaiting it throws std::logic_error.
  SharedFuture() = default;

  template <class U = T>
  requires(!std::is_void_v<U>) static SharedFuture ready(U value) {
    auto state = std::make_shared<State>();
    state->settle(std::move(value), nullptr);
    return SharedFuture(std::move(state));
  }
  static SharedFuture ready() requires std::is_void_v<T> {
    auto state = std::make_shared<State>();
    state->settle(std::monostate{}, nullptr);
    return SharedFuture(std::move(state));
  }
  static SharedFuture failed(std::exception_ptr error) {
    auto state = std::make_shared<State>();
    state->settle(std::nullopt, std::move(error));
    return SharedFuture(std::move(state));
  }

  bool isValid() const { return static_cast<bool>(state_); }
  bool isFinished() const { return state_ && state_->done; }
  bool hasError() const { return state_ && state_->done && state_->error; }
  std::exception_ptr error() const { return state_ ? state_->error : nullptr; }

  // The value of a finished future; rethrows its error. Throws std::logic_error while it
  // has not finished.
  template <class U = T>
  requires(!std::is_void_v<U>) const U& result() const {
    check();
    return *state_->value;
  }

  // Calls fn (on the event loop, never inside this call) once the future has finished.
  void onFinished(std::function<void()> fn) const {
    if (!state_) throw std::logic_error("onFinished on an empty future");
    state_->whenDone(std::move(fn));
  }

  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return !state || state->done; }
      void await_suspend(std::coroutine_handle<> waiting) {
        state->whenDone([waiting] { waiting.resume(); });
      }
      T await_resume() const {
        if (!state) throw std::logic_error("awaiting an empty future");
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) return *state->value;
      }
    };
    return Awaiter{state_};
  }

 private:
  template <class>
  friend class Completer;

  explicit SharedFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void check() const {
    if (!state_ || !state_->done) throw std::logic_error("the future has not finished");
    if (state_->error) std::rethrow_exception(state_->error);
  }

  std::shared_ptr<State> state_;
};

template <class T = void>
class Completer {
  using State = detail::FutureState<T>;

  // Shared by the copies of one completer; the last one out abandons an open future.
  struct Owner {
    std::shared_ptr<State> state = std::make_shared<State>();
    ~Owner() { state->settle(std::nullopt, std::make_exception_ptr(BrokenPromise())); }
  };

 public:
  Completer() : owner_(std::make_shared<Owner>()) {}

  SharedFuture<T> future() const { return SharedFuture<T>(owner_->state); }
  bool isCompleted() const { return owner_->state->done; }

  template <class U = T>
  requires(!std::is_void_v<U>) bool complete(U value) {
    return owner_->state->settle(std::move(value), nullptr);
  }
  bool complete() requires std::is_void_v<T> {
    return owner_->state->settle(std::monostate{}, nullptr);
  }
  bool fail(std::exception_ptr error) { return owner_->state->settle(std::nullopt, error); }
  // Completes with the exception currently being handled (call inside a catch block).
  bool failWithCurrent() { return fail(std::current_exception()); }

 private:
  std::shared_ptr<Owner> owner_;
};

}  // namespace mirelvoss
