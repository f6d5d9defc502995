/*
 * Answers whether the application is on screen and whether a widget's page is in front. For the
 * first, the Qt application state and the window's visibility flag feed AppInView, which
 * recomputes on each change. For the second, a walk up the widget tree finds the nearest InFront
 * and the page's stack. InFront widgets nest: each follows its own answer and passes a change
 * inward through flagChanged, so a widget needs to ask only the nearest one.
 */
#include "app/features/common/in_view.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/theme/page_stack.h"
#include "app/features/common/ancestry.h"

namespace mirelvoss {
namespace {

// An empty state equals none of the three, so an unknown state is not away.
bool away(std::optional<AppLifecycle> state) {
  return state == AppLifecycle::hidden || state == AppLifecycle::paused ||
         state == AppLifecycle::detached;
}

std::optional<AppLifecycle> lifecycleOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycle::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycle::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycle::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycle::paused;
  }
  return std::nullopt;
}

// Starts at the parent, so an InFront asking about itself finds the next mark outward. Starting at
// the widget would make its flag depend on itself.
InFront* enclosingMark(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* mark = qobject_cast<InFront*>(w)) return mark;
  }
  return nullptr;
}

// Follows the answer of InFront::of for one widget: listens to the nearest mark and to the
// stack of its page, and finds them again when the widget or any widget above it moves.
class InFrontWatch : public QObject {
 public:
  // The widget is the QObject parent, so the watch and its subscriptions end with it.
  InFrontWatch(QWidget* widget, std::function<void(bool)> fn)
      : QObject(widget), widget_(widget), fn_(std::move(fn)) {
    followAncestry(widget, [this] { resolve(); });
  }

 private:
  // Subscriptions are replaced only when the mark or stack differs, but update() runs regardless:
  // the widget may have moved to another page of the same stack, which changes the answer without
  // changing either pointer.
  void resolve() {
    InFront* mark = enclosingMark(widget_);
    QWidget* page = PageStack::pageOf(widget_);
    PageStack* stack = PageStack::stackOf(page);
    if (mark != mark_) {
      mark_ = mark;
      markWatch_ = mark ? Subscription::connect(mark, &InFront::flagChanged, this,
                                                [this](bool) { update(); })
                        : Subscription();
    }
    if (stack != stack_) {
      stack_ = stack;
      stackWatch_ = stack ? Subscription::connect(stack, &PageStack::currentChanged, this,
                                                  [this] { update(); })
                          : Subscription();
    }
    update();
  }

  void update() {
    // told_ starts empty, so the first answer is reported whatever it is. It is stored before fn_
    // runs, so a nested update() during the callback compares with the new answer.
    const bool now = InFront::of(widget_);
    if (told_ && *told_ == now) return;
    told_ = now;
    fn_(now);
  }

  QWidget* widget_;
  std::function<void(bool)> fn_;
  // QPointer turns null when its target is destroyed, so a new mark or stack at the same address
  // still counts as different.
  QPointer<InFront> mark_;
  QPointer<PageStack> stack_;
  Subscription markWatch_;
  Subscription stackWatch_;
  std::optional<bool> told_;
};

}  // namespace

bool appInView(std::optional<AppLifecycle> state, bool pip, std::optional<bool> visible) {
  if (pip) return false;
  if (!visible) return !away(state);
  return *visible && !away(state);
}

const Provider<std::shared_ptr<BoolNotifier>> pictureInPictureProvider("pictureInPicture", [](Ref) {
  return std::make_shared<BoolNotifier>(false);
});

const Provider<std::shared_ptr<LifecycleNotifier>> appLifecycleProvider(
    "appLifecycle", [](Ref ref) {
      // Seeded with the current state, because the signal reports later changes only.
      auto lifecycle =
          std::make_shared<LifecycleNotifier>(lifecycleOf(QGuiApplication::applicationState()));
      auto* app = qGuiApp;
      if (app) {
        // The connection holds the notifier weakly, so the subscription kept by the provider does
        // not itself keep the notifier alive.
        ref.keep(Subscription::connect(app, &QGuiApplication::applicationStateChanged,
                                       [weak = std::weak_ptr(lifecycle)](Qt::ApplicationState s) {
                                         if (auto l = weak.lock()) l->set(lifecycleOf(s));
                                       }));
      }
      return lifecycle;
    });

AppInView::AppInView(BoolNotifier* visibility, bool pip,
                     std::shared_ptr<LifecycleNotifier> lifecycle)
    : visibility_(visibility), pip_(pip), lifecycle_(std::move(lifecycle)) {
  set(now());
  if (visibility_) visibilityWatch_ = visibility_->listen([this](bool) { set(now()); });
  if (lifecycle_) lifecycleWatch_ = lifecycle_->listen([this](const auto&) { set(now()); });
}

// A missing source becomes an empty optional, meaning unknown; passing false for a missing
// visibility flag would put the application out of view for good.
bool AppInView::now() const {
  const std::optional<AppLifecycle> state =
      lifecycle_ ? lifecycle_->value() : std::optional<AppLifecycle>();
  const std::optional<bool> visible =
      visibility_ ? std::optional<bool>(visibility_->value()) : std::nullopt;
  return appInView(state, pip_, visible);
}

const Provider<std::shared_ptr<AppInView>> appInViewProvider("appInView", [](Ref ref) {
  BoolNotifier* visibility = ref.watch(windowVisibilityProvider);
  // A null flag reads as false. pip_ is fixed in each AppInView, so a change of this value has to
  // build a new one.
  const bool pip = ref.watch(pictureInPictureProvider.select(
      [](const std::shared_ptr<BoolNotifier>& flag) { return flag && flag->value(); }));
  auto lifecycle = ref.watch(appLifecycleProvider);
  return std::make_shared<AppInView>(visibility, pip, std::move(lifecycle));
});

InFront::InFront(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("in-front");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  // flag_ starts true, so a first answer of true emits nothing. It is set before the signal
  // because the listening watches call of(), which reads flag().
  follow(this, [this](bool inFront) {
    if (flag_ == inFront) return;
    flag_ = inFront;
    emit flagChanged(inFront);
  });
}

// The nearest mark is enough, as its flag already includes the marks outside it. Example: a page
// is current in an inner stack, but the outer page around that stack's InFront is not; the mark's
// flag is false, so the answer is false.
bool InFront::of(const QWidget* widget) {
  if (const InFront* mark = enclosingMark(widget); mark && !mark->flag()) return false;
  const QWidget* page = PageStack::pageOf(widget);
  const PageStack* stack = PageStack::stackOf(page);
  return !stack || stack->isCurrent(page);
}

void InFront::follow(QWidget* widget, std::function<void(bool)> fn) {
  new InFrontWatch(widget, std::move(fn));
}

}  // namespace mirelvoss

#include "moc_in_view.cpp"
