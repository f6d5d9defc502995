/*
 * Gives the untyped graph its typed parts: nodes that run a factory and hold its value, selections
 * that decide whether a dependent must be rebuilt, and listeners that turn changes into callbacks.
 * The core drives them in a fixed order: remember() before a doomed value is dropped, then the
 * rebuild, then check(). A failed build is Built with an error and no value, so code here tests
 * hasValue() or error before it reads the value.
 */
#pragma once
// The typed state behind each provider in a container: its node (value, previous value,
// factory), watched selections and listeners. Internal to base/provider.h, which
// includes it after declaring the types it needs.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/provider.h"

namespace mirelvoss {

namespace detail {

template <class T>
class Node final : public NodeBase {
 public:
  Node(const ProviderBase& provider, ProviderFactory<T> factory)
      : NodeBase(provider), factory_(std::make_shared<ProviderFactory<T>>(std::move(factory))) {}

  std::optional<T> value;
  std::optional<T> previous;
  // When set during a build, it takes the place of the factory's result.
  std::optional<T> pendingSelf;

  bool hasValue() const { return status == Status::Built && !error && value.has_value(); }
  // Must be called on a built node: without an error it reads value unchecked.
  const T& get() const {
    if (error) std::rethrow_exception(error);
    return *value;
  }

  void build(const std::shared_ptr<ContainerCore>& core) override {
    pendingSelf.reset();
    // The local copy keeps the running factory alive if setFactory() replaces it during the build.
    std::shared_ptr<ProviderFactory<T>> factory = factory_;
    T result = (*factory)(ProviderRef<T>(core, this, generation));
    if (pendingSelf) {
      value.emplace(std::move(*pendingSelf));
      pendingSelf.reset();
    } else {
      value.emplace(std::move(result));
    }
  }
  void dropValue(bool keepPrevious) override {
    // After a failed build there is no value to keep. A moved-from optional still counts as
    // filled, so the reset below is needed as well.
    if (keepPrevious && provider.options().keepPrevious && value) previous = std::move(value);
    value.reset();
    pendingSelf.reset();
  }
  void dropPrevious() override { previous.reset(); }
  NotifierBase* notifier() const override {
    return hasValue() ? NotifierOf<T>::get(*value) : nullptr;
  }
  void setFactory(const std::shared_ptr<void>& factory) override {
    // The cast is unchecked: the pointer must really hold a ProviderFactory<T>. The new factory
    // takes effect at the next build.
    factory_ = std::static_pointer_cast<ProviderFactory<T>>(factory);
  }

 private:
  std::shared_ptr<ProviderFactory<T>> factory_;
};

template <class T, class S>
class Selection final : public SelectionBase {
 public:
  Selection(Node<T>& source, std::function<S(const T&)> select, S last)
      : source_(source), select_(std::move(select)), last_(std::move(last)) {}
  // A failed source or a throwing selector counts as a change, so the dependent is rebuilt. With a
  // list's length last seen as 3, another list of 3 items is no change.
  bool changed() override {
    if (!source_.hasValue()) return true;
    try {
      return !(select_(*source_.value) == last_);
    } catch (...) {
      return true;
    }
  }

 private:
  Node<T>& source_;
  std::function<S(const T&)> select_;
  S last_;
};

template <class V>
using ChangeCallback = std::function<void(const std::optional<V>&, const V&)>;

template <class V, class F>
ChangeCallback<V> adaptCallback(F f) {
  // A callable that accepts both forms is treated as taking the new value alone.
  if constexpr (std::is_invocable_v<F&, const V&>) {
    return [f = std::move(f)](const std::optional<V>&, const V& next) mutable { f(next); };
  } else {
    static_assert(std::is_invocable_v<F&, const std::optional<V>&, const V&>,
                  "a listener takes (next) or (optional previous, next)");
    return ChangeCallback<V>(std::move(f));
  }
}

template <class T>
class ValueListener final : public ListenerBase {
 public:
  ValueListener(Node<T>& node, ChangeCallback<T> onChange, ErrorCallback onError)
      : ListenerBase(node),
        node_(node),
        onChange_(std::move(onChange)),
        onError_(std::move(onError)) {}
  bool selective() const override { return false; }
  void remember() override {
    if (node_.hasValue()) remembered_ = *node_.value;
  }
  // Silent when sameValue() finds the rebuilt value equal to the remembered one. With nothing
  // remembered, as after a failed build, it reports the value with an empty previous.
  void check() override {
    std::optional<T> previous = std::exchange(remembered_, std::nullopt);
    if (node_.status != NodeBase::Status::Built) return;
    if (node_.error) {
      if (onError_) onError_(node_.error);
      return;
    }
    if (previous && sameValue(*previous, *node_.value)) return;
    if (onChange_) onChange_(previous, *node_.value);
  }

 private:
  Node<T>& node_;
  ChangeCallback<T> onChange_;
  ErrorCallback onError_;
  std::optional<T> remembered_;
};

// Keeps the last selected value itself, so it needs no remember(). An error leaves last_ alone: if
// 5 was selected before a failure and 5 again after it, no change is reported.
template <class T, class S>
class SelectListener final : public ListenerBase {
 public:
  SelectListener(Node<T>& node, std::function<S(const T&)> select, ChangeCallback<S> onChange,
                 ErrorCallback onError)
      : ListenerBase(node),
        node_(node),
        select_(std::move(select)),
        onChange_(std::move(onChange)),
        onError_(std::move(onError)) {}
  bool selective() const override { return true; }
  void start() override {
    if (!node_.hasValue()) return;
    try {
      last_ = select_(*node_.value);
    } catch (...) {
    }
  }
  void check() override {
    if (node_.status != NodeBase::Status::Built) return;
    if (node_.error) {
      if (onError_) onError_(node_.error);
      return;
    }
    std::optional<S> now;
    try {
      now = select_(*node_.value);
    } catch (...) {
      if (onError_) onError_(std::current_exception());
      return;
    }
    if (last_ && *last_ == *now) return;
    // last_ is updated before the callback runs, so a later check compares against the value
    // reported here.
    std::optional<S> previous = std::exchange(last_, now);
    onChange_(previous, *last_);
  }

 private:
  Node<T>& node_;
  std::function<S(const T&)> select_;
  ChangeCallback<S> onChange_;
  ErrorCallback onError_;
  std::optional<S> last_;
};

Subscription subscriptionFor(const std::shared_ptr<ContainerCore>& core,
                             const std::shared_ptr<ListenerBase>& listener);

}  // namespace detail

}  // namespace mirelvoss
