#pragma once
// A notifier publishes one immutable value. set() replaces it and emits changed() only
// when the new value differs (T needs operator==), so listeners never see a value twice.
// Screens connect to changed() and re-read value() in the slot; services subclass
// Notifier<State> and call set() from their operations.
//
//   class InviteController : public Notifier<InviteState> { ... set(InviteChecking{}); ... };
//   Subscription s = controller->listen([](const InviteState& state) { ... });

#include <concepts>
#include <functional>
#include <utility>

#include "base/notifier_base.h"
#include "base/subscription.h"

namespace mirelvoss {

template <std::equality_comparable T>
class Notifier : public NotifierBase {
 public:
  explicit Notifier(T initial = T{}, QObject* parent = nullptr)
      : NotifierBase(parent), value_(std::move(initial)) {}

  const T& value() const { return value_; }

  // Replaces the value; emits changed() and returns true only when it differs.
  bool set(T next) {
    if (next == value_) return false;
    value_ = std::move(next);
    emit changed();
    return true;
  }

  // Calls fn with the new value after every change, until the subscription goes.
  Subscription listen(std::function<void(const T&)> fn) const {
    return Subscription::connect(this, &NotifierBase::changed,
                                 [this, fn = std::move(fn)] { fn(value_); });
  }

 private:
  T value_;
};

}  // namespace mirelvoss
