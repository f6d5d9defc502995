#pragma once
// Internals of base/sql: one unit of work sent to the database's worker thread and its
// result coming back to the caller's event loop. Use base/sql/sql_database.h.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

#include "base/sql/sql_connection.h"
#include "base/sql/sql_value.h"

namespace mirelvoss::detail {

class SqlCore;

// What the worker keeps of an open transaction: the first failure dooms it. A savepoint
// inside a transaction has its own state whose parent is the enclosing one: its failures doom
// only itself, a doomed parent dooms it too.
struct SqlTxState {
  // Worker thread only.
  bool failed = false;
  std::exception_ptr error;
  // Caller's thread only.
  bool ended = false;
  SqlTableSet changed;
  // Set when made; the savepoint's depth names it ("sp1", "sp2", ...).
  std::shared_ptr<SqlTxState> parent;
  int depth = 0;

  // The transaction itself (the outermost state).
  const SqlTxState* root() const {
    const SqlTxState* state = this;
    while (state->parent) state = state->parent.get();
    return state;
  }
  // The error of the innermost doomed state from here outwards, or null. Worker thread only.
  std::exception_ptr doom() const {
    for (const SqlTxState* state = this; state; state = state->parent.get()) {
      if (state->failed) return state->error;
    }
    return nullptr;
  }
};

class SqlUnit {
 public:
  enum class Kind { Work, Begin, Finish, Close };

  virtual ~SqlUnit() = default;

  // Worker thread.
  void run(SqlConnection& connection) noexcept;
  void fail(std::exception_ptr error) noexcept { error_ = std::move(error); }

  // Caller's thread: announces what it changed, then resumes whoever waits.
  void deliver();
  bool finished() const { return delivered_; }
  void setWaiter(std::coroutine_handle<> waiter) { waiter_ = waiter; }
  void setCallback(std::function<void()> callback) { callback_ = std::move(callback); }
  const std::exception_ptr& error() const { return error_; }

  Kind kind = Kind::Work;
  std::uint64_t order = 0;  // place in the worker's run order; 0 while held back
  SqlTableSet tables;       // what it may write, announced when it changed rows
  bool batch = false;       // a function of statements: its own transaction unless in one
  bool ownTransaction = false;
  bool controls = false;              // the layer's own BEGIN, COMMIT, ROLLBACK
  std::shared_ptr<SqlTxState> tx;     // the transaction it runs in
  std::shared_ptr<SqlTxState> opens;  // Begin: the transaction it opens
  std::weak_ptr<SqlCore> core;

 protected:
  virtual void invoke(SqlConnection& connection) = 0;
  std::exception_ptr error_;

 private:
  bool changed_ = false;
  bool delivered_ = false;
  std::coroutine_handle<> waiter_;
  std::function<void()> callback_;
};

template <class T>
class SqlCall final : public SqlUnit {
 public:
  using Work = std::function<T(SqlConnection&)>;
  explicit SqlCall(Work work) : work_(std::move(work)) {}

  T take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 protected:
  void invoke(SqlConnection& connection) override {
    if constexpr (std::is_void_v<T>) {
      work_(connection);
    } else {
      value_.emplace(work_(connection));
    }
  }

 private:
  Work work_;
  std::optional<std::conditional_t<std::is_void_v<T>, char, T>> value_;
};

template <class T>
struct SqlCallAwaiter {
  std::shared_ptr<SqlCall<T>> call;
  bool await_ready() const noexcept { return call->finished(); }
  void await_suspend(std::coroutine_handle<> waiting) { call->setWaiter(waiting); }
  T await_resume() { return call->take(); }
};

// The awaiter is a named local: g++ 12 destroys a temporary awaiter of a co_return co_await
// twice.
template <class T>
QCoro::Task<T> awaitCall(std::shared_ptr<SqlCall<T>> call) {
  SqlCallAwaiter<T> awaiter{std::move(call)};
  co_return co_await awaiter;
}

template <>
inline QCoro::Task<void> awaitCall(std::shared_ptr<SqlCall<void>> call) {
  SqlCallAwaiter<void> awaiter{std::move(call)};
  co_await awaiter;
}

}  // namespace mirelvoss::detail
