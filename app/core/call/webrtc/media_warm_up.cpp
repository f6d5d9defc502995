#include "app/core/call/webrtc/media_warm_up.h"

#include <QEvent>
#include <QThreadPool>

namespace mirelvoss {

namespace {

// Waits for the window's first show, then hands the work to the pool and goes.
class FirstShow final : public QObject {
 public:
  FirstShow(QObject* window, std::function<void()> work)
      : QObject(window), work_(std::move(work)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) {
      watched->removeEventFilter(this);
      QThreadPool::globalInstance()->start(std::move(work_));
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> work_;
};

}  // namespace

void warmUpMediaAfterShow(QObject* window, std::function<void()> work) {
  if (window == nullptr || !work) return;
  new FirstShow(window, std::move(work));
}

}  // namespace mirelvoss
