#pragma once
// The untyped machinery of the provider container. Use base/provider.h; this header only
// holds what its templates need to see.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <QMetaObject>
#include <QObject>

namespace mirelvoss {

class NotifierBase;
class ProviderBase;
class FamilyBase;
class ProviderContainer;

// Misuse of the container: a cycle between providers, watch outside a build.
class ProviderError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct ProviderOptions {
  // Dispose the provider once nobody listens to it or watches it any more, at the end of
  // the current turn of the event loop. Otherwise a built provider stays until it is
  // invalidated or the container goes.
  bool autoDispose = false;
  // Keep the last value through a rebuild so the next build can read it
  // (ProviderRef::previous); loading providers use it to keep showing the old value.
  bool keepPrevious = false;
};

namespace detail {

class NodeBase;
class ContainerCore;

// Re-evaluates a watched selection against its source's current value.
class SelectionBase {
 public:
  virtual ~SelectionBase() = default;
  // True when the selected value differs from the one the dependent saw (or cannot be
  // computed any more because the source failed).
  virtual bool changed() = 0;
};

// "dependent watches source", either as a whole (no selection) or through a selection.
struct Edge {
  NodeBase* source = nullptr;
  NodeBase* dependent = nullptr;
  std::unique_ptr<SelectionBase> selection;
};

class ListenerBase {
 public:
  explicit ListenerBase(NodeBase& node) : node_(node) {}
  virtual ~ListenerBase() = default;
  NodeBase& node() const { return node_; }
  // Whether it follows a selection (then it also follows the value of a notifier).
  virtual bool selective() const = 0;
  // At subscription, once the node was built.
  virtual void start() {}
  // Before the node's value is replaced or disposed.
  virtual void remember() {}
  // After a change: calls back when what it follows changed.
  virtual void check() = 0;
  bool cancelled = false;

 private:
  NodeBase& node_;
};

class NodeBase {
 public:
  enum class Status { Unbuilt, Building, Built };

  explicit NodeBase(const ProviderBase& provider) : provider(provider) {}
  virtual ~NodeBase() = default;

  const ProviderBase& provider;
  Status status = Status::Unbuilt;
  std::exception_ptr error;                 // the factory's failure, while built
  std::uint64_t seq = 0;                    // when the current build finished, container-wide
  std::uint64_t generation = 0;             // raised by every dispose; stale handles compare it
  std::vector<std::unique_ptr<Edge>> deps;  // what the current build watches
  std::vector<Edge*> dependents;            // who watches this node
  std::vector<std::shared_ptr<ListenerBase>> listeners;
  std::vector<std::function<void()>> disposers;
  QMetaObject::Connection notifierConnection;
  bool disposeScheduled = false;

  // Runs the factory and stores its value; throws what the factory throws.
  virtual void build(const std::shared_ptr<ContainerCore>& core) = 0;
  // Releases the value; keeps it as the previous one when asked to.
  virtual void dropValue(bool keepPrevious) = 0;
  virtual void dropPrevious() = 0;
  virtual NotifierBase* notifier() const = 0;
  virtual void setFactory(const std::shared_ptr<void>& factory) = 0;
};

class ContainerCore : public std::enable_shared_from_this<ContainerCore> {
 public:
  explicit ContainerCore(ProviderContainer& owner);
  ~ContainerCore();

  ProviderContainer& owner() const { return owner_; }

  NodeBase& nodeFor(const ProviderBase& provider);
  NodeBase* existing(const ProviderBase& provider) const;
  // Builds the node when it is not built. Factory errors are kept in the node; only a
  // cycle throws (ProviderError).
  void ensureBuilt(NodeBase& node);
  void addEdge(NodeBase& dependent, NodeBase& source, std::unique_ptr<SelectionBase> selection);

  void addListener(const std::shared_ptr<ListenerBase>& listener);
  void removeListener(ListenerBase& listener);

  // Changes are applied at once, or after the change, build or callback now running.
  void invalidate(std::vector<NodeBase*> roots);
  void invalidateFamily(const FamilyBase& family);
  // apply() installs a new value in a built node and tells whether it differs.
  void replaceValue(NodeBase& node, std::uint64_t generation, std::function<bool()> apply);
  void addDisposer(NodeBase& node, std::uint64_t generation, std::function<void()> fn);

  void setOverride(const ProviderBase& provider, std::shared_ptr<void> factory);
  void setFamilyOverride(const FamilyBase& family,
                         std::function<std::shared_ptr<void>(const ProviderBase&)> factoryFor);

  void disposeAll();

 private:
  void schedule(std::function<void()> job);
  void drain();
  void propagate(const std::vector<NodeBase*>& invalidated, const std::vector<NodeBase*>& replaced,
                 const std::vector<NodeBase*>& notified);
  // Disposes the build; returns the nodes it watched.
  std::vector<NodeBase*> dispose(NodeBase& node, bool keepPrevious);
  void connectNotifier(NodeBase& node);
  void scheduleAutoDispose(NodeBase& node);
  void autoDispose(NodeBase& node);
  bool unused(const NodeBase& node) const;
  std::string cyclePath(const NodeBase& node) const;

  ProviderContainer& owner_;
  QObject context_;  // timers and notifier connections die with the container
  std::unordered_map<const ProviderBase*, std::unique_ptr<NodeBase>> nodes_;
  std::unordered_map<const ProviderBase*, std::shared_ptr<void>> overrides_;
  std::unordered_map<const FamilyBase*, std::function<std::shared_ptr<void>(const ProviderBase&)>>
      familyOverrides_;
  std::vector<NodeBase*> building_;
  std::deque<std::function<void()>> pending_;
  std::vector<std::shared_ptr<ListenerBase>> toCheck_;
  std::uint64_t nextSeq_ = 0;
  int depth_ = 0;
  bool draining_ = false;
};

}  // namespace detail
}  // namespace mirelvoss
