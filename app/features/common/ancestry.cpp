/*
 * Keeps one event filter on a widget and its whole parent chain, and rebuilds that chain after a
 * change of parent before it calls back.
 */
#include "app/features/common/ancestry.h"

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace mirelvoss {
namespace {

class AncestryWatch : public QObject {
 public:
  AncestryWatch(QWidget* widget, std::function<void()> onMove)
      : QObject(widget), widget_(widget), onMove_(std::move(onMove)) {
    moved();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ParentChange) moved();
    return false;
  }

 private:
  void moved() {
    // The old chain is unhooked first, or widgets no longer above this one would go on reporting
    // their moves. The QPointers skip those deleted since.
    for (const QPointer<QWidget>& w : ancestors_) {
      if (w) w->removeEventFilter(this);
    }
    ancestors_.clear();
    for (QWidget* w = widget_; w; w = w->parentWidget()) {
      w->installEventFilter(this);
      ancestors_.append(w);
    }
    onMove_();
  }

  QWidget* widget_;
  std::function<void()> onMove_;
  QList<QPointer<QWidget>> ancestors_;
};

}  // namespace

void followAncestry(QWidget* widget, std::function<void()> onMove) {
  // The widget is the watch's QObject parent and so deletes it.
  new AncestryWatch(widget, std::move(onMove));
}

}  // namespace mirelvoss
