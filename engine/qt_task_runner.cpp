/*
 * Defers each task to the event loop, so it never runs inside post.
 */
#include "engine/qt_task_runner.h"

namespace mirelvoss::engine {

void QtTaskRunner::post(std::function<void()> task) {
  QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

}  // namespace mirelvoss::engine
