#pragma once
// A navigator's stack of pages: the widget that the router's navigators put their pages on.
// Pages are pushed on top and popped off; each page has its route animation, and the
// transition places the pages from those animations (app/core/theme/screen_slide.h): the
// screen slide with its dim layer ("screen-slide-dim") over a covered page, or at once. A
// page pushed with fade (a full-window viewer) is not opaque: it fades in and out over
// 200 ms and the pages beneath stay on screen. Such a page belongs to whoever pushed it, not
// to the navigator: pop() passes over it, and its owner takes it off with pop(page).
//
// A page is current from the moment it is pushed until it is popped or another page is
// pushed over it; currentChanged() tells of every such change at once, while the
// animations still run. A popped page is deleted once it has slid out.

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "base/clock.h"

namespace mirelvoss {

class RouteAnimation;

struct PageOptions {
  // Slides up from below; the page beneath stays where it is.
  bool fullscreenDialog = false;
  // Fades in over the pages beneath, which stay shown.
  bool fade = false;
};

inline constexpr std::int64_t kFadeDurationMs = 200;

class PageStack : public QWidget {
  Q_OBJECT

 public:
  enum class Transition { slide, atOnce, fade };
  // Chooses the transition of a page: by default the screen slide unless motion is off for
  // this stack or the window is wide and the page no full-screen dialog.
  using TransitionPolicy = std::function<Transition(const PageStack&, const PageOptions&)>;

  explicit PageStack(QWidget* parent = nullptr, Clock& clock = SystemClock::instance());
  ~PageStack() override;

  // Takes the page and puts it on top; without animate it is at rest at once, as if its
  // transition had run.
  void push(QWidget* page, PageOptions options = {}, bool animate = true);
  // Starts taking the top page off, passing over faded pages; false (and nothing happens)
  // when no such page lies under it.
  bool pop();
  // Starts taking this page off with its transition; false when it is not in the stack.
  bool pop(QWidget* page);
  // Takes the page off at once, wherever it lies, and deletes it.
  void remove(QWidget* page);

  // The pages that are in the stack, bottom first; popped pages are no longer in it.
  QList<QWidget*> pages() const;
  QWidget* current() const;
  bool isCurrent(const QWidget* page) const;
  // Whether the page is in the stack and a page above it has finished sliding in: it is not
  // on screen.
  bool isCovered(const QWidget* page) const;
  // Whether the page is on its way out.
  bool isPopping(const QWidget* page) const;

  void setTransitionPolicy(TransitionPolicy policy);
  Transition transitionOf(const PageOptions& options) const;

  // The page (of the nearest stack) that holds the widget, and that stack; null when none.
  static QWidget* pageOf(const QWidget* widget);
  static PageStack* stackOf(const QWidget* page);

 signals:
  void currentChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Entry;
  Entry* entryOf(const QWidget* page) const;
  void place();
  void removeDismissed();

  Clock& clock_;
  TransitionPolicy policy_;
  std::vector<std::unique_ptr<Entry>> entries_;  // pushed order, popping ones included
  bool removalQueued_ = false;
};

}  // namespace mirelvoss
