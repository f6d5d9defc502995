/*
 * Queues a function on the application object, whose thread runs it later from its event loop.
 */
#include "base/shared_future.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace mirelvoss::detail {

void postToLoop(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace mirelvoss::detail
