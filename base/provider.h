#pragma once
// The service container: named providers, each built on first read by its factory, kept
// in a ProviderContainer (the application has one; a test makes its own).
//
//   const Provider<std::shared_ptr<Api>> apiProvider("api", [](Ref ref) {
//     return std::make_shared<Api>(ref.watch(configProvider));
//   });
//   const Provider<SocketPtr> chatSocketProvider("chatSocket", [](Ref ref) {
//     // Rebuilt only when the selected value changes, not on every session change.
//     auto isReady = [](const SessionPtr& s) { return s->value().ready(); };
//     if (!ref.watch(sessionProvider.select(isReady))) return SocketPtr();
//     auto socket = std::make_shared<ChatSocket>(...);
//     socket->start();
//     ref.onDispose([socket] { detached(socket->close(), logError); });
//     return socket;
//   });
//   ProviderContainer container;
//   Subscription keep = container.listen(chatSocketProvider);   // keeps it alive
//
// Rules:
// - ref.watch(p) inside a factory returns p's value and makes this provider depend on it:
//   when p is invalidated or its value is replaced by a different one, this provider is
//   disposed and rebuilt. ref.watch(p.select(f)) depends only on f(value): it is rebuilt
//   when that result changes, including when p's value is a notifier
//   (std::shared_ptr<N>, N derived from NotifierBase) whose value changes. A plain
//   ref.watch of a notifier provider depends on which notifier it is, not on its value.
//   watch works only while the factory runs (a coroutine: before its first co_await).
// - ref.read(p) / container.read(p) return the value without a dependency; a provider
//   whose factory threw rethrows that error on every read until it is rebuilt.
// - On a change, the providers that depend on it are disposed first, deepest first, each
//   once, in the reverse of the order in which they were built; then what changed is
//   rebuilt, then its dependents in dependency order: at once when something listens to
//   them (or watches a selection of them), otherwise on their next read.
// - Disposing runs the build's onDispose callbacks, last registered first, then drops
//   its value at once. So do not invalidate a notifier provider from a listener of that
//   same notifier's change: the notifier would be deleted inside its own changed().
// - container.listen(p, fn) keeps p alive and calls fn(next) or fn(previous, next) after
//   each change to a different value (previous is empty when there was none); an
//   optional onError is called when a rebuild fails. Destroying the Subscription ends it.
// - ProviderOptions::autoDispose: disposed at the end of the event loop turn in which the
//   last listener or watcher went away. Otherwise providers stay built.
// - A factory that watches itself, directly or through others, fails with ProviderError
//   naming the cycle.
// - Families: Family<T, Key> makes one provider per key (Key needs operator<);
//   container.invalidate(family) invalidates every member, invalidate(family(key)) one.
// - Tests replace factories with container.overrideWith / overrideWithValue before the
//   first read (a later override rebuilds the provider).
// - Changes asked for while the container is building, disposing or calling listeners
//   are applied right after, in the order asked. Event loop thread only.
// Provider objects are identities: declare them once (namespace scope, const) and refer
// to them; they are neither copied nor moved.

#include <concepts>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QString>

#include "base/notifier.h"
#include "base/provider_core.h"
#include "base/subscription.h"

namespace mirelvoss {

template <class T>
class Provider;
template <class T>
class ProviderRef;
template <class T, class K>
class Family;

template <class T>
using ProviderFactory = std::function<T(ProviderRef<T>)>;
using ErrorCallback = std::function<void(std::exception_ptr)>;

namespace detail {

template <class T>
struct NotifierOf {
  static NotifierBase* get(const T&) { return nullptr; }
};
template <class N>
requires std::derived_from<N, NotifierBase>
struct NotifierOf<std::shared_ptr<N>> {
  static NotifierBase* get(const std::shared_ptr<N>& notifier) { return notifier.get(); }
};

// Values without operator== count as different every time.
template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;
  }
}

template <class K>
std::string describeKey(const K& key) {
  if constexpr (std::is_same_v<K, QString>) {
    return key.toStdString();
  } else if constexpr (std::is_convertible_v<const K&, std::string>) {
    return std::string(key);
  } else if constexpr (std::is_arithmetic_v<K>) {
    return std::to_string(key);
  } else {
    return "...";
  }
}

template <class T>
class Node;

}  // namespace detail

class ProviderBase {
 public:
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;
  virtual ~ProviderBase() = default;

  const std::string& name() const { return name_; }
  const ProviderOptions& options() const { return options_; }
  const FamilyBase* family() const { return family_; }

  // For the container: a fresh node holding this provider's state.
  virtual std::unique_ptr<detail::NodeBase> makeNode() const = 0;

 protected:
  ProviderBase(std::string name, ProviderOptions options, const FamilyBase* family)
      : name_(std::move(name)), options_(options), family_(family) {}

 private:
  std::string name_;
  ProviderOptions options_;
  const FamilyBase* family_;
};

// A provider seen through a selector: see Provider::select.
template <class T, class S>
struct Selected {
  const Provider<T>& provider;
  std::function<S(const T&)> select;
};

template <class T>
class Provider : public ProviderBase {
 public:
  using Factory = ProviderFactory<T>;

  Provider(std::string name, Factory factory, ProviderOptions options = {})
      : Provider(std::move(name), std::move(factory), options, nullptr) {}

  // For watch and listen: depend on select(value) only. The result needs operator==.
  template <class Select>
  auto select(Select select) const {
    using S = std::decay_t<std::invoke_result_t<Select&, const T&>>;
    static_assert(std::equality_comparable<S>, "a selection needs operator==");
    return Selected<T, S>{*this, std::function<S(const T&)>(std::move(select))};
  }

  std::unique_ptr<detail::NodeBase> makeNode() const override {
    return std::make_unique<detail::Node<T>>(*this, factory_);
  }

 protected:
  Provider(std::string name, Factory factory, ProviderOptions options, const FamilyBase* family)
      : ProviderBase(std::move(name), options, family), factory_(std::move(factory)) {}

 private:
  Factory factory_;
};

// What a factory gets: a handle on its own build. Copyable and cheap; after the build is
// disposed it is inert (mounted() is false, onDispose runs its callback at once).
class Ref {
 public:
  // The value of p; rebuilds this provider when it changes. Only while the factory runs.
  template <class T>
  T watch(const Provider<T>& p) const;
  // select(value of p); rebuilds this provider only when that result changes.
  template <class T, class S>
  S watch(const Selected<T, S>& selected) const;
  // The value of p, without a dependency.
  template <class T>
  T read(const Provider<T>& p) const;
  // container.listen for as long as this build lives.
  template <class... Args>
  void listen(Args&&... args) const;

  // Called when this build is disposed (last registered, first called).
  void onDispose(std::function<void()> fn) const;
  // Holds something (a Subscription, a TimerHandle, a shared_ptr) until this build goes.
  template <class Held>
  void keep(Held held) const {
    onDispose([held = std::make_shared<Held>(std::move(held))]() mutable { held.reset(); });
  }

  void invalidateSelf() const;
  void invalidate(const ProviderBase& p) const;
  void invalidate(const FamilyBase& family) const;
  // False once this build was disposed (or the container is gone).
  bool mounted() const;
  ProviderContainer& container() const;

 protected:
  Ref(std::weak_ptr<detail::ContainerCore> core, detail::NodeBase* node, std::uint64_t generation)
      : core_(std::move(core)), node_(node), generation_(generation) {}

  std::shared_ptr<detail::ContainerCore> lock() const;
  std::shared_ptr<detail::ContainerCore> lockBuilding() const;

  std::weak_ptr<detail::ContainerCore> core_;
  detail::NodeBase* node_;
  std::uint64_t generation_;
};

// Lets a provider replace its own value after its factory returned (a stream's next
// item, a finished load). Does nothing once that build is disposed.
template <class T>
class SelfHandle {
 public:
  SelfHandle() = default;
  // Publishes value; dependents and listeners follow when it differs. During the build
  // itself the value replaces what the factory returns. False when the build is gone.
  bool set(T value) const;
  bool isCurrent() const;

 private:
  friend class ProviderRef<T>;
  SelfHandle(std::weak_ptr<detail::ContainerCore> core, detail::Node<T>* node, std::uint64_t gen)
      : core_(std::move(core)), node_(node), generation_(gen) {}

  std::weak_ptr<detail::ContainerCore> core_;
  detail::Node<T>* node_ = nullptr;
  std::uint64_t generation_ = 0;
};

template <class T>
class ProviderRef : public Ref {
 public:
  ProviderRef(std::weak_ptr<detail::ContainerCore> core, detail::Node<T>* node,
              std::uint64_t generation)
      : Ref(std::move(core), node, generation) {}

  SelfHandle<T> self() const {
    return SelfHandle<T>(core_, static_cast<detail::Node<T>*>(node_), generation_);
  }
  // With ProviderOptions::keepPrevious: the value of the build before this one, while the
  // factory runs; null on the first build.
  const T* previous() const;
};

class FamilyBase {
 public:
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;
  virtual ~FamilyBase() = default;
  const std::string& name() const { return name_; }
  const ProviderOptions& options() const { return options_; }

 protected:
  FamilyBase(std::string name, ProviderOptions options)
      : name_(std::move(name)), options_(options) {}

 private:
  std::string name_;
  ProviderOptions options_;
};

// One provider per key: family(key) is the member for that key, the same object for
// equal keys. The factory gets the key.
template <class T, class K>
class Family : public FamilyBase {
 public:
  using Factory = std::function<T(ProviderRef<T>, const K&)>;

  class Member final : public Provider<T> {
   public:
    Member(const Family& family, const K& key)
        : Provider<T>(
              family.name() + "(" + detail::describeKey(key) + ")",
              [&family, key](ProviderRef<T> ref) { return family.factory_(std::move(ref), key); },
              family.options(), &family),
          key_(key) {}
    const K& key() const { return key_; }

   private:
    K key_;
  };

  Family(std::string name, Factory factory, ProviderOptions options = {})
      : FamilyBase(std::move(name), options), factory_(std::move(factory)) {}

  const Provider<T>& operator()(const K& key) const {
    auto found = members_.find(key);
    if (found == members_.end()) {
      found = members_.emplace(key, std::make_unique<Member>(*this, key)).first;
    }
    return *found->second;
  }

 private:
  Factory factory_;
  mutable std::map<K, std::unique_ptr<Member>> members_;
};

class ProviderContainer {
 public:
  ProviderContainer();
  // Disposes every built provider, dependents first.
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  template <class T>
  T read(const Provider<T>& p);

  // Keeps p built without calling anything.
  template <class T>
  [[nodiscard]] Subscription listen(const Provider<T>& p);
  // onChange(next) or onChange(previous, next) after each change to a different value.
  template <class T, class F>
  [[nodiscard]] Subscription listen(const Provider<T>& p, F onChange, ErrorCallback onError = {});
  // The same for a selection; follows a notifier's value too.
  template <class T, class S, class F>
  [[nodiscard]] Subscription listen(const Selected<T, S>& selected, F onChange,
                                    ErrorCallback onError = {});

  void invalidate(const ProviderBase& p);
  void invalidate(const FamilyBase& family);

  template <class T>
  void overrideWith(const Provider<T>& p, std::type_identity_t<ProviderFactory<T>> factory) {
    core_->setOverride(p, std::make_shared<ProviderFactory<T>>(std::move(factory)));
  }
  template <class T>
  void overrideWithValue(const Provider<T>& p, std::type_identity_t<T> value) {
    overrideWith(p, ProviderFactory<T>([value](ProviderRef<T>) { return value; }));
  }
  template <class T, class K>
  void overrideWith(const Family<T, K>& family, typename Family<T, K>::Factory factory);

  // Whether p is built in this container now.
  bool exists(const ProviderBase& p) const;

 private:
  friend class Ref;
  std::shared_ptr<detail::ContainerCore> core_;
};

// ---- implementation ----

}  // namespace mirelvoss

#include "base/provider_nodes.h"

namespace mirelvoss {

template <class T>
T Ref::watch(const Provider<T>& p) const {
  auto core = lockBuilding();
  auto& source = static_cast<detail::Node<T>&>(core->nodeFor(p));
  core->addEdge(*node_, source, nullptr);
  core->ensureBuilt(source);
  return source.get();
}

template <class T, class S>
S Ref::watch(const Selected<T, S>& selected) const {
  auto core = lockBuilding();
  auto& source = static_cast<detail::Node<T>&>(core->nodeFor(selected.provider));
  try {
    core->ensureBuilt(source);
    S value = selected.select(source.get());
    core->addEdge(*node_, source,
                  std::make_unique<detail::Selection<T, S>>(source, selected.select, value));
    return value;
  } catch (...) {
    // Depend on the whole value, so that this provider is rebuilt once the source is.
    core->addEdge(*node_, source, nullptr);
    throw;
  }
}

template <class T>
T Ref::read(const Provider<T>& p) const {
  auto core = lock();
  auto& node = static_cast<detail::Node<T>&>(core->nodeFor(p));
  core->ensureBuilt(node);
  return node.get();
}

template <class... Args>
void Ref::listen(Args&&... args) const {
  auto core = lock();
  auto held = std::make_shared<Subscription>(core->owner().listen(std::forward<Args>(args)...));
  onDispose([held] { held->cancel(); });
}

template <class T>
bool SelfHandle<T>::set(T value) const {
  auto core = core_.lock();
  if (!core || !node_ || node_->generation != generation_) return false;
  detail::Node<T>* node = node_;
  if (node->status == detail::NodeBase::Status::Building) {
    node->pendingSelf.emplace(std::move(value));
    return true;
  }
  if (node->status != detail::NodeBase::Status::Built) return false;
  auto next = std::make_shared<T>(std::move(value));
  core->replaceValue(*node, generation_, [node, next] {
    if (node->hasValue() && detail::sameValue(*node->value, *next)) return false;
    for (const auto& listener : node->listeners) listener->remember();
    node->value.emplace(std::move(*next));
    node->error = nullptr;
    return true;
  });
  return true;
}

template <class T>
bool SelfHandle<T>::isCurrent() const {
  return !core_.expired() && node_ && node_->generation == generation_ &&
         node_->status != detail::NodeBase::Status::Unbuilt;
}

template <class T>
const T* ProviderRef<T>::previous() const {
  auto* node = static_cast<detail::Node<T>*>(node_);
  if (node->status != detail::NodeBase::Status::Building || node->generation != generation_) {
    return nullptr;
  }
  return node->previous ? &*node->previous : nullptr;
}

template <class T>
T ProviderContainer::read(const Provider<T>& p) {
  auto core = core_;
  auto& node = static_cast<detail::Node<T>&>(core->nodeFor(p));
  core->ensureBuilt(node);
  return node.get();
}

template <class T>
Subscription ProviderContainer::listen(const Provider<T>& p) {
  return listen(p, [](const T&) {});
}

template <class T, class F>
Subscription ProviderContainer::listen(const Provider<T>& p, F onChange, ErrorCallback onError) {
  auto& node = static_cast<detail::Node<T>&>(core_->nodeFor(p));
  auto listener = std::make_shared<detail::ValueListener<T>>(
      node, detail::adaptCallback<T>(std::move(onChange)), std::move(onError));
  core_->addListener(listener);
  return detail::subscriptionFor(core_, listener);
}

template <class T, class S, class F>
Subscription ProviderContainer::listen(const Selected<T, S>& selected, F onChange,
                                       ErrorCallback onError) {
  auto& node = static_cast<detail::Node<T>&>(core_->nodeFor(selected.provider));
  auto listener = std::make_shared<detail::SelectListener<T, S>>(
      node, selected.select, detail::adaptCallback<S>(std::move(onChange)), std::move(onError));
  core_->addListener(listener);
  return detail::subscriptionFor(core_, listener);
}

template <class T, class K>
void ProviderContainer::overrideWith(const Family<T, K>& family,
                                     typename Family<T, K>::Factory factory) {
  core_->setFamilyOverride(family, [factory](const ProviderBase& member) {
    const K& key = static_cast<const typename Family<T, K>::Member&>(member).key();
    return std::static_pointer_cast<void>(std::make_shared<ProviderFactory<T>>(
        [factory, key](ProviderRef<T> ref) { return factory(std::move(ref), key); }));
  });
}

}  // namespace mirelvoss
