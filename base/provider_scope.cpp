/*
 * Stores a container's address as a dynamic property on a QObject and finds it again from any
 * descendant.
 */
#include "base/provider_scope.h"

#include <QVariant>

namespace mirelvoss {
namespace {
constexpr char kContainerProperty[] = "mirelvoss.providerContainer";
}  // namespace

void ProviderScope::attach(QObject* root, ProviderContainer* container) {
  // Setting an invalid QVariant removes the property, so of() goes on to the parent.
  root->setProperty(kContainerProperty,
                    container ? QVariant::fromValue(static_cast<void*>(container)) : QVariant());
}

ProviderContainer* ProviderScope::of(const QObject* object) {
  for (const QObject* o = object; o; o = o->parent()) {
    const QVariant value = o->property(kContainerProperty);
    if (value.isValid()) return static_cast<ProviderContainer*>(value.value<void*>());
  }
  return nullptr;
}

}  // namespace mirelvoss
