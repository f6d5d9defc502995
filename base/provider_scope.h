#pragma once
// Which service container serves a tree of QObjects, such as the widgets of a window. The
// root's owner attaches the container to the root; anything below it finds it by walking
// up its parents, so a screen reads and listens to providers without being handed the
// container:
//
//   ProviderScope::attach(rootWidget, &container);
//   if (ProviderContainer* c = ProviderScope::of(this)) c->read(sessionProvider);
//
// The container must outlive the objects it is attached to, or be detached first.

#include <QObject>

#include "base/provider.h"

namespace mirelvoss {

class ProviderScope {
 public:
  // Attaches the container to the object (null detaches); a nearer attachment wins.
  static void attach(QObject* root, ProviderContainer* container);
  // The container of the nearest object, this one or an ancestor, that has one; or null.
  static ProviderContainer* of(const QObject* object);
};

}  // namespace mirelvoss
