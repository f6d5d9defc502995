#pragma once
// The three-state value of a provider that loads: loading, a value, or an error. While it
// reloads, and after a reload failed, it keeps the last value, so readers that only want
// "the value" keep showing it.
//
//   const AsyncValue<Profile>& p = ...;
//   if (const Profile* profile = p.value()) show(*profile);   // value, also while reloading
//   else if (p.hasError()) showError(p.error());
//
// Two AsyncValues are equal when their states and values are equal and they hold the
// same error object.

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace mirelvoss {

template <class T>
class AsyncValue {
 public:
  enum class State { Loading, Data, Error };

  // Loading, before anything is known: the default.
  AsyncValue() = default;

  static AsyncValue loading(std::optional<T> previous = std::nullopt) {
    return AsyncValue(State::Loading, std::move(previous), nullptr);
  }
  static AsyncValue data(T value) { return AsyncValue(State::Data, std::move(value), nullptr); }
  static AsyncValue failure(std::exception_ptr error, std::optional<T> previous = std::nullopt) {
    return AsyncValue(State::Error, std::move(previous), std::move(error));
  }

  State state() const { return state_; }
  bool isLoading() const { return state_ == State::Loading; }
  bool hasError() const { return state_ == State::Error; }
  // A value is known: the data, or the last value kept while loading or after an error.
  bool hasValue() const { return value_.has_value(); }

  // The value, also the one kept while reloading or after an error; null when none.
  const T* value() const { return value_ ? &*value_ : nullptr; }
  const std::optional<T>& valueOrNone() const { return value_; }
  // The value moved out of a copy that is about to go (empty when none).
  T takeValue() && { return value_ ? std::move(*value_) : T(); }
  std::exception_ptr error() const { return error_; }

  // The value; rethrows the error, or throws std::logic_error while loading without one.
  const T& requireValue() const {
    if (state_ == State::Error) std::rethrow_exception(error_);
    if (!value_) throw std::logic_error("the value is still loading");
    return *value_;
  }

  // This value as it looks while reloading: loading, keeping the value.
  AsyncValue reloading() const { return loading(value_); }

  friend bool operator==(const AsyncValue& a,
                         const AsyncValue& b) requires std::equality_comparable<T> {
    return a.state_ == b.state_ && a.value_ == b.value_ && a.error_ == b.error_;
  }

 private:
  AsyncValue(State state, std::optional<T> value, std::exception_ptr error)
      : state_(state), value_(std::move(value)), error_(std::move(error)) {}

  State state_ = State::Loading;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace mirelvoss
