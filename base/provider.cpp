/*
 * Passes container and Ref calls on to a shared ContainerCore. A Ref holds that core weakly, with
 * a node pointer and the generation of its build, so it can detect that the container or the build
 * is gone.
 */
#include "base/provider.h"

namespace mirelvoss {

ProviderContainer::ProviderContainer() : core_(std::make_shared<detail::ContainerCore>(*this)) {}

// Disposes explicitly, since a caller holding a locked pointer could keep the core alive past this
// point.
ProviderContainer::~ProviderContainer() {
  core_->disposeAll();
}

void ProviderContainer::invalidate(const ProviderBase& p) {
  if (detail::NodeBase* node = core_->existing(p)) core_->invalidate({node});
}

void ProviderContainer::invalidate(const FamilyBase& family) {
  core_->invalidateFamily(family);
}

bool ProviderContainer::exists(const ProviderBase& p) const {
  detail::NodeBase* node = core_->existing(p);
  return node && node->status == detail::NodeBase::Status::Built;
}

std::shared_ptr<detail::ContainerCore> Ref::lock() const {
  auto core = core_.lock();
  if (!core) throw ProviderError("the provider container is gone");
  return core;
}

std::shared_ptr<detail::ContainerCore> Ref::lockBuilding() const {
  auto core = lock();
  // Status alone is not enough: a Ref kept from generation 3 must throw while the node builds
  // generation 4.
  if (node_->status != detail::NodeBase::Status::Building || node_->generation != generation_) {
    throw ProviderError("watch is only allowed while " + node_->provider.name() + " builds");
  }
  return core;
}

void Ref::onDispose(std::function<void()> fn) const {
  auto core = core_.lock();
  // Without a core no later disposal can run the callback, so it runs now.
  if (!core) {
    fn();
    return;
  }
  core->addDisposer(*node_, generation_, std::move(fn));
}

void Ref::invalidateSelf() const {
  auto core = core_.lock();
  if (core && mounted()) core->invalidate({node_});
}

void Ref::invalidate(const ProviderBase& p) const {
  lock()->owner().invalidate(p);
}

void Ref::invalidate(const FamilyBase& family) const {
  lock()->owner().invalidate(family);
}

bool Ref::mounted() const {
  // The expiry test comes first because node_ is a raw pointer, not to be read once the core is
  // gone.
  return !core_.expired() && node_->generation == generation_ &&
         node_->status != detail::NodeBase::Status::Unbuilt;
}

ProviderContainer& Ref::container() const {
  return lock()->owner();
}

namespace detail {

Subscription subscriptionFor(const std::shared_ptr<ContainerCore>& core,
                             const std::shared_ptr<ListenerBase>& listener) {
  // Weak captures let a subscription outlive the container without prolonging it; cancelling then
  // does nothing.
  return Subscription([weakCore = std::weak_ptr<ContainerCore>(core),
                       weakListener = std::weak_ptr<ListenerBase>(listener)] {
    auto core = weakCore.lock();
    auto listener = weakListener.lock();
    if (core && listener && !listener->cancelled) core->removeListener(*listener);
  });
}

}  // namespace detail
}  // namespace mirelvoss
