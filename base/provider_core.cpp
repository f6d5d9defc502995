/*
 * Keeps a graph with one node per provider, built when first needed, and carries changes through
 * it. addEdge() records what a build watches; a change disposes the builds that rest on the old
 * value and rebuilds those still in use. Changes enter as jobs through schedule(), wait while
 * depth_ is above zero, and are run one at a time by drain(), which checks listeners once no job
 * is left. There are no locks: builds and jobs assert that they are on the thread of context_.
 * Nodes are not removed from nodes_, so edges, jobs and timers can hold plain pointers to them.
 */
#include "base/provider_core.h"

#include <algorithm>
#include <unordered_set>

#include <QThread>
#include <QTimer>
#include <QtDebug>

#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss::detail {
namespace {

// Depth of nested container work; changes wait until it is back to zero.
struct Nesting {
  explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
  ~Nesting() { --depth_; }
  int& depth_;
};

}  // namespace

ContainerCore::ContainerCore(ProviderContainer& owner) : owner_(owner) {}

ContainerCore::~ContainerCore() = default;

// Creates the node on first use and picks its factory: an override of the provider itself wins
// over one for its family, and with neither the node keeps what makeNode() gave it. The map is
// keyed by address, so the provider object must stay alive while the container uses it.
NodeBase& ContainerCore::nodeFor(const ProviderBase& provider) {
  std::unique_ptr<NodeBase>& slot = nodes_[&provider];
  if (!slot) {
    slot = provider.makeNode();
    if (auto own = overrides_.find(&provider); own != overrides_.end()) {
      slot->setFactory(own->second);
    } else if (provider.family()) {
      if (auto whole = familyOverrides_.find(provider.family()); whole != familyOverrides_.end()) {
        slot->setFactory(whole->second(provider));
      }
    }
  }
  return *slot;
}

NodeBase* ContainerCore::existing(const ProviderBase& provider) const {
  auto found = nodes_.find(&provider);
  return found == nodes_.end() ? nullptr : found->second.get();
}

// A node ends up Built even when its factory throws. The failure is kept in error, so later
// readers do not run the factory again until the node has been disposed.
void ContainerCore::ensureBuilt(NodeBase& node) {
  Q_ASSERT_X(QThread::currentThread() == context_.thread(), "ProviderContainer",
             "used off the event loop thread");
  if (node.status == NodeBase::Status::Built) return;
  // Meeting a node that is still Building means that its own factory led back to it, directly or
  // through other providers.
  if (node.status == NodeBase::Status::Building) throw ProviderError(cyclePath(node));
  // Keeps the core alive in case the factory releases the last other owner.
  auto self = shared_from_this();
  {
    Nesting nesting(depth_);
    node.status = NodeBase::Status::Building;
    building_.push_back(&node);
    try {
      node.build(self);
      node.error = nullptr;
    } catch (...) {
      node.error = std::current_exception();
    }
    building_.pop_back();
    // Status is set first because connectNotifier() ignores a node that is not Built. The number
    // is taken after the build, so a source built along the way has a lower one: if A watches the
    // unbuilt B, B gets 1 and A gets 2.
    node.status = NodeBase::Status::Built;
    node.seq = ++nextSeq_;
    node.dropPrevious();
    connectNotifier(node);
  }
  scheduleAutoDispose(node);
  // Changes requested during the build were held back by the depth; the outermost build lets them
  // run.
  if (depth_ == 0) drain();
}

// One whole edge per source is enough, but each selection gets its own because it compares its own
// value. The dependent owns the edge while the source holds a plain pointer, which dispose() must
// erase before the edge is freed.
void ContainerCore::addEdge(NodeBase& dependent, NodeBase& source,
                            std::unique_ptr<SelectionBase> selection) {
  if (&dependent == &source) return;
  if (!selection) {
    for (const auto& edge : dependent.deps) {
      if (edge->source == &source && !edge->selection) return;
    }
  }
  auto edge = std::make_unique<Edge>();
  edge->source = &source;
  edge->dependent = &dependent;
  edge->selection = std::move(selection);
  source.dependents.push_back(edge.get());
  dependent.deps.push_back(std::move(edge));
}

void ContainerCore::addListener(const std::shared_ptr<ListenerBase>& listener) {
  NodeBase& node = listener->node();
  // Registered before the build, so that ensureBuilt() does not take the node for unused and
  // schedule its disposal.
  node.listeners.push_back(listener);
  ensureBuilt(node);
  listener->start();
}

void ContainerCore::removeListener(ListenerBase& listener) {
  // The flag stops a check already waiting in toCheck_. The node is fetched before the erase,
  // which may destroy the listener.
  listener.cancelled = true;
  NodeBase& node = listener.node();
  std::erase_if(node.listeners, [&](const auto& l) { return l.get() == &listener; });
  scheduleAutoDispose(node);
}

void ContainerCore::invalidate(std::vector<NodeBase*> roots) {
  schedule([this, roots = std::move(roots)] { propagate(roots, {}, {}); });
}

void ContainerCore::invalidateFamily(const FamilyBase& family) {
  // Members are gathered when the job runs, so nodes created while it waited are included; the
  // family must still exist by then.
  schedule([this, &family] {
    std::vector<NodeBase*> members;
    for (const auto& [provider, node] : nodes_) {
      if (provider->family() == &family) members.push_back(node.get());
    }
    propagate(members, {}, {});
  });
}

void ContainerCore::replaceValue(NodeBase& node, std::uint64_t generation,
                                 std::function<bool()> apply) {
  schedule([this, &node, generation, apply = std::move(apply)] {
    // The build may have been disposed while the job waited; apply() is then not called. Otherwise
    // the old notifier is disconnected before apply() can destroy it, and connected again even if
    // nothing changed.
    if (node.generation != generation || node.status != NodeBase::Status::Built) return;
    if (node.notifierConnection) QObject::disconnect(node.notifierConnection);
    bool changed = apply();
    connectNotifier(node);
    if (changed) propagate({}, {&node}, {});
  });
}

// Accepted while the node is still Building, so a factory can register as it goes. dispose()
// raises the generation, which sends handles of older builds into the first branch.
void ContainerCore::addDisposer(NodeBase& node, std::uint64_t generation,
                                std::function<void()> fn) {
  if (node.generation != generation || node.status == NodeBase::Status::Unbuilt) {
    // The build is gone already: release at once what it would have released.
    fn();
    return;
  }
  node.disposers.push_back(std::move(fn));
}

void ContainerCore::setOverride(const ProviderBase& provider, std::shared_ptr<void> factory) {
  // Stored for a node that nodeFor() has yet to create. An existing node takes the factory now; if
  // it is unbuilt, propagate() skips it and its next build uses the new factory.
  overrides_[&provider] = factory;
  if (NodeBase* node = existing(provider)) {
    node->setFactory(factory);
    invalidate({node});
  }
}

void ContainerCore::setFamilyOverride(
    const FamilyBase& family,
    std::function<std::shared_ptr<void>(const ProviderBase&)> factoryFor) {
  familyOverrides_[&family] = factoryFor;
  std::vector<NodeBase*> members;
  for (const auto& [provider, node] : nodes_) {
    // Nodes with an override of their own are passed over, the same precedence as in nodeFor().
    if (provider->family() == &family && !overrides_.contains(provider)) {
      node->setFactory(factoryFor(*provider));
      members.push_back(node.get());
    }
  }
  if (!members.empty()) invalidate(std::move(members));
}

void ContainerCore::disposeAll() {
  pending_.clear();
  toCheck_.clear();
  std::vector<NodeBase*> built;
  for (const auto& [provider, node] : nodes_) {
    if (node->status == NodeBase::Status::Built) built.push_back(node.get());
  }
  std::sort(built.begin(), built.end(), [](auto* a, auto* b) { return a->seq > b->seq; });
  // With the depth raised, changes requested by disposers are queued instead of run, and the
  // clear() at the end discards them.
  Nesting nesting(depth_);
  for (NodeBase* node : built) dispose(*node, false);
  pending_.clear();
}

void ContainerCore::schedule(std::function<void()> job) {
  Q_ASSERT_X(QThread::currentThread() == context_.thread(), "ProviderContainer",
             "used off the event loop thread");
  pending_.push_back(std::move(job));
  if (depth_ == 0) drain();
}

// Listeners are checked when no job is left, so they see settled values. A change made by a
// callback is queued and runs after the current batch of checks.
void ContainerCore::drain() {
  if (draining_) return;
  draining_ = true;
  auto self = shared_from_this();
  while (!pending_.empty() || !toCheck_.empty()) {
    Nesting nesting(depth_);
    if (!pending_.empty()) {
      // Taken off the queue before it runs, because a job that calls disposeAll() clears the
      // queue. The listener batch below is moved out of toCheck_ for the same reason.
      auto job = std::move(pending_.front());
      pending_.pop_front();
      job();
      continue;
    }
    for (const auto& listener : std::exchange(toCheck_, {})) {
      if (!listener->cancelled) listener->check();
    }
  }
  draining_ = false;
}

// Invalidated nodes are disposed, replaced ones keep their build but lose their whole watchers,
// and notified ones affect selections alone. Example: A is replaced, B watches A, C watches B, and
// D watches a selection of A. B and C are doomed, while D is asked again.
void ContainerCore::propagate(const std::vector<NodeBase*>& invalidated,
                              const std::vector<NodeBase*>& replaced,
                              const std::vector<NodeBase*>& notified) {
  auto isBuilt = [](const NodeBase* n) { return n->status == NodeBase::Status::Built; };

  // Everything that holds on to a changed value goes: the invalidated nodes and whoever
  // watches them, or a replaced value, as a whole, transitively.
  std::unordered_set<NodeBase*> doomedSet;
  std::vector<NodeBase*> doomed;
  std::vector<NodeBase*> frontier;
  for (NodeBase* node : invalidated) {
    if (isBuilt(node) && doomedSet.insert(node).second) doomed.push_back(node);
  }
  frontier = doomed;
  frontier.insert(frontier.end(), replaced.begin(), replaced.end());
  // Walked by index because the loop appends to frontier, which can move its storage.
  for (std::size_t i = 0; i < frontier.size(); ++i) {
    for (Edge* edge : frontier[i]->dependents) {
      NodeBase* dependent = edge->dependent;
      if (!edge->selection && isBuilt(dependent) && doomedSet.insert(dependent).second) {
        doomed.push_back(dependent);
        frontier.push_back(dependent);
      }
    }
  }

  // Watchers of a selection survive; they are asked again once the source has its new
  // value. Listeners are asked after everything has settled.
  std::vector<NodeBase*> changedSources = doomed;
  changedSources.insert(changedSources.end(), replaced.begin(), replaced.end());
  changedSources.insert(changedSources.end(), notified.begin(), notified.end());
  std::vector<Edge*> rechecks;
  for (NodeBase* source : changedSources) {
    for (Edge* edge : source->dependents) {
      if (edge->selection && !doomedSet.contains(edge->dependent)) rechecks.push_back(edge);
    }
  }
  std::vector<std::shared_ptr<ListenerBase>> listeners;
  // The old value is gone after dispose(), so listeners must remember it here.
  for (NodeBase* node : doomed) {
    for (const auto& l : node->listeners) {
      l->remember();
      listeners.push_back(l);
    }
  }
  for (NodeBase* node : replaced) {
    listeners.insert(listeners.end(), node->listeners.begin(), node->listeners.end());
  }
  for (NodeBase* node : notified) {
    for (const auto& l : node->listeners) {
      if (l->selective()) listeners.push_back(l);
    }
  }

  // What each doomed node watched among the doomed, to rebuild it in dependency order.
  std::unordered_map<NodeBase*, std::vector<NodeBase*>> watchedBefore;
  std::unordered_map<NodeBase*, std::uint64_t> seqBefore;
  // Recorded now because dispose() clears deps and a rebuild assigns a new seq.
  for (NodeBase* node : doomed) {
    seqBefore[node] = node->seq;
    for (const auto& edge : node->deps) {
      if (doomedSet.contains(edge->source)) watchedBefore[node].push_back(edge->source);
    }
  }

  // Dependents first: the reverse of the order in which the builds finished.
  std::vector<NodeBase*> order = doomed;
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->seq > b->seq; });
  for (NodeBase* node : order) dispose(*node, true);

  // Rebuilt at once: what is listened to, what a surviving selection watches, and what
  // those watched before; everything else waits for its next reader.
  std::unordered_set<NodeBase*> eager;
  std::vector<NodeBase*> stack;
  for (NodeBase* node : doomed) {
    // Edges between doomed nodes went with their disposal, so dependents still listed here are
    // surviving watchers.
    if (!node->listeners.empty() || !node->dependents.empty()) stack.push_back(node);
  }
  while (!stack.empty()) {
    NodeBase* node = stack.back();
    stack.pop_back();
    if (!eager.insert(node).second) continue;
    for (NodeBase* source : watchedBefore[node]) stack.push_back(source);
  }
  std::vector<NodeBase*> rebuild(eager.begin(), eager.end());
  // The old order puts sources first. If B had 4 and its watcher C had 7, C was disposed before B,
  // and B is now rebuilt before C.
  std::sort(rebuild.begin(), rebuild.end(),
            [&](auto* a, auto* b) { return seqBefore[a] < seqBefore[b]; });
  for (NodeBase* node : rebuild) {
    try {
      ensureBuilt(*node);
    } catch (const ProviderError&) {
      // A cycle is kept as the node's error by the build that found it.
    }
  }

  std::sort(listeners.begin(), listeners.end(),
            [](const auto& a, const auto& b) { return a->node().seq < b->node().seq; });
  toCheck_.insert(toCheck_.end(), listeners.begin(), listeners.end());

  std::vector<NodeBase*> next;
  std::unordered_set<NodeBase*> nextSet;
  // Gathered first and propagated after the loop: disposing a dependent at once would free its
  // edges, and rechecks may still point to another of them.
  for (Edge* edge : rechecks) {
    if (isBuilt(edge->dependent) && !nextSet.contains(edge->dependent) &&
        edge->selection->changed()) {
      nextSet.insert(edge->dependent);
      next.push_back(edge->dependent);
    }
  }
  if (!next.empty()) propagate(next, {}, {});
}

// Status and generation change before the disposers run, so a call they make through a handle of
// this build is already treated as stale. The value is dropped after them, so it still exists
// while they run.
std::vector<NodeBase*> ContainerCore::dispose(NodeBase& node, bool keepPrevious) {
  node.status = NodeBase::Status::Unbuilt;
  ++node.generation;
  if (node.notifierConnection) QObject::disconnect(node.notifierConnection);
  // Undo in the reverse order of setting up.
  auto disposers = std::exchange(node.disposers, {});
  for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
    try {
      (*it)();
    } catch (const std::exception& e) {
      qWarning("provider %s: a dispose callback threw: %s", node.provider.name().c_str(), e.what());
    } catch (...) {
      qWarning("provider %s: a dispose callback threw", node.provider.name().c_str());
    }
  }
  std::vector<NodeBase*> sources;
  for (const auto& edge : node.deps) {
    // The source's pointer must go before deps.clear() frees the edge.
    std::erase(edge->source->dependents, edge.get());
    sources.push_back(edge->source);
  }
  node.deps.clear();
  node.dropValue(keepPrevious);
  node.error = nullptr;
  // Deferred to a timer, so a rebuild in the current turn can watch the source again and keep it.
  for (NodeBase* source : sources) scheduleAutoDispose(*source);
  return sources;
}

// A change inside a notifier does not rebuild its node; it reaches selections and selective
// listeners. The generation is compared when the signal arrives and again when the job runs, since
// the node may be disposed in between.
void ContainerCore::connectNotifier(NodeBase& node) {
  NotifierBase* notifier = node.status == NodeBase::Status::Built ? node.notifier() : nullptr;
  if (!notifier) return;
  NodeBase* target = &node;
  std::uint64_t generation = node.generation;
  node.notifierConnection =
      QObject::connect(notifier, &NotifierBase::changed, &context_, [=, this] {
        if (target->generation != generation) return;
        schedule([=, this] {
          if (target->generation == generation && target->status == NodeBase::Status::Built) {
            propagate({}, {}, {target});
          }
        });
      });
}

bool ContainerCore::unused(const NodeBase& node) const {
  return node.listeners.empty() && node.dependents.empty();
}

// disposeScheduled limits a node to one waiting timer. The zero timeout gives code in the current
// turn time to start listening or watching, and autoDispose() tests again before it acts.
void ContainerCore::scheduleAutoDispose(NodeBase& node) {
  if (!node.provider.options().autoDispose || node.disposeScheduled) return;
  if (node.status != NodeBase::Status::Built || !unused(node)) return;
  node.disposeScheduled = true;
  NodeBase* target = &node;
  QTimer::singleShot(0, &context_, [this, target] {
    target->disposeScheduled = false;
    schedule([this, target] { autoDispose(*target); });
  });
}

void ContainerCore::autoDispose(NodeBase& node) {
  if (!node.provider.options().autoDispose || node.status != NodeBase::Status::Built ||
      !unused(node)) {
    return;
  }
  // What it watched may now be unused as well; those go in the same turn.
  for (NodeBase* source : dispose(node, false)) autoDispose(*source);
}

// Starts at the repeated node and leaves out the builds that led to it. With X, A and B building
// and A asked for again, the text is "provider cycle: A -> B -> A".
std::string ContainerCore::cyclePath(const NodeBase& node) const {
  std::string path = "provider cycle: ";
  auto start = std::find(building_.begin(), building_.end(), &node);
  for (auto it = start; it != building_.end(); ++it) path += (*it)->provider.name() + " -> ";
  return path + node.provider.name();
}

}  // namespace mirelvoss::detail
