#pragma once
// Hands work from GStreamer's threads to the event loop. A streaming thread never touches the
// room or a widget and never waits: it posts a call, which is dropped once the room cut the
// bridge.
//
//   auto bridge = std::make_shared<LoopBridge>(context);   // context lives on the event loop
//   bridge->post([=] { ... });                             // from any thread
//   bridge->cut();                                         // before the context goes

#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace mirelvoss {

class LoopBridge {
 public:
  explicit LoopBridge(QObject* target) : target_(target) {}

  template <class F>
  void post(F work) {
    std::lock_guard lock(mutex_);
    if (target_) QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
  }

  void cut() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* target_;
};

// GStreamer is set up once per process, on first use.
void ensureGstreamer();

}  // namespace mirelvoss
