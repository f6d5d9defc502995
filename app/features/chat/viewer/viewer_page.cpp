/*
 * Puts a page over everything else in the window and takes it off again, through the outermost
 * page stack or, without one, as a plain child of the window. The stackless way marks a leaving
 * page with a property, which both popping and the shown check read.
 */
#include "app/features/chat/viewer/viewer_page.h"

#include <QEvent>
#include <QWidget>

#include "app/core/theme/page_stack.h"

namespace mirelvoss {
namespace {

// Climbs from page to stack to the page holding that stack, until no page encloses it; null when
// the context is in none.
PageStack* outermostStack(QWidget* context) {
  PageStack* found = nullptr;
  const QWidget* w = context;
  while (const QWidget* page = PageStack::pageOf(w)) {
    found = PageStack::stackOf(page);
    w = found;
  }
  return found;
}

// Keeps a page that covers its window without a stack at the window's size.
class FollowWindow : public QObject {
 public:
  FollowWindow(QWidget* page, QWidget* window) : QObject(page), page_(page) {
    window->installEventFilter(this);
    page_->setGeometry(window->rect());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) page_->setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }

 private:
  QWidget* page_;
};

}  // namespace

SharedFuture<void> pushViewerPage(QWidget* context, QWidget* page) {
  Completer<void> gone;
  SharedFuture<void> future = gone.future();
  // Tied to deletion, so the future completes however the page goes.
  QObject::connect(page, &QObject::destroyed, [gone]() mutable { gone.complete(); });
  if (PageStack* stack = outermostStack(context)) {
    stack->push(page, PageOptions{.fade = true});
  } else {
    QWidget* window = context->window();
    page->setParent(window);
    // A child of the page, so the filter goes with it.
    new FollowWindow(page, window);
    page->show();
    page->raise();
  }
  return future;
}

bool popViewerPage(QWidget* page) {
  if (PageStack* stack = PageStack::stackOf(page)) return stack->pop(page);
  // deleteLater() leaves the page alive for a while, so the mark makes a second call return false.
  if (!page->property("mv-viewer-leaving").toBool()) {
    page->setProperty("mv-viewer-leaving", true);
    page->hide();
    page->deleteLater();
    return true;
  }
  return false;
}

bool viewerPageShown(const QWidget* page) {
  if (PageStack* stack = PageStack::stackOf(page)) {
    return stack->pages().contains(const_cast<QWidget*>(page)) && !stack->isPopping(page);
  }
  return !page->property("mv-viewer-leaving").toBool();
}

}  // namespace mirelvoss
