/*
 * Condenses Qt's application, window and input events into a lifecycle state, and that state, the
 * time since the last input and the reasons for being away into one active flag.
 * BindingActivitySignals watches the whole application and emits a state only when it differs from
 * the last one reported. Activity listens to it, decides with rule() and emits only when the
 * answer flips. Its handlers call update() before arm(), because arm() reads the fresh flag to
 * decide whether an idle timer is needed. The providers at the end wire these together and take
 * them down.
 */
#include "app/core/net/activity.h"

#include <chrono>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include "app/platform/app_platform.h"
#include "app/platform/platform_providers.h"

namespace mirelvoss {

namespace {

bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return true;
    default:
      return false;
  }
}

bool changesWindowState(QEvent::Type type) {
  return type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange ||
         type == QEvent::Close || type == QEvent::Expose;
}

}  // namespace

// ---- the toolkit's signals ----

BindingActivitySignals::BindingActivitySignals() {
  // Taken before any signal is connected, so the starting state is not emitted as a change.
  reported_ = computed();
  qApp->installEventFilter(this);
  if (auto* gui = qobject_cast<QGuiApplication*>(qApp)) {
    subscriptions_.push_back(Subscription::connect(gui, &QGuiApplication::applicationStateChanged,
                                                   this, [this] { follow(); }));
  }
  subscriptions_.push_back(
      Subscription::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // Once set, computed() gives detached whatever the windows do afterwards.
        quitting_ = true;
        follow();
      }));
}

BindingActivitySignals::~BindingActivitySignals() {
  dispose();
}

void BindingActivitySignals::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // qApp is null once the application object is gone, which this object may outlive.
  if (qApp) qApp->removeEventFilter(this);
  subscriptions_.clear();
}

// The order decides: quitting beats suspension, and suspension beats what the windows show. With a
// window in view, only an active application counts as resumed; one without focus is inactive.
Lifecycle BindingActivitySignals::computed() const {
  if (quitting_) return Lifecycle::detached;
  const auto state = QGuiApplication::applicationState();
  if (state == Qt::ApplicationSuspended) return Lifecycle::paused;
  bool shown = false;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    // A minimised window still reports itself visible, hence the extra test. Tooltips and popups
    // do not count, so a minimised main window with a leftover popup is hidden.
    if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) &&
        window->type() != Qt::ToolTip && window->type() != Qt::Popup) {
      shown = true;
      break;
    }
  }
  if (!shown || state == Qt::ApplicationHidden) return Lifecycle::hidden;
  return state == Qt::ApplicationActive ? Lifecycle::resumed : Lifecycle::inactive;
}

void BindingActivitySignals::follow() {
  if (disposed_) return;
  const Lifecycle next = computed();
  if (reported_ == next) return;
  reported_ = next;
  emit lifecycle(next);
}

bool BindingActivitySignals::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // An application-wide filter can see one user action more than once, at the window and again at
  // the widget, so input() may repeat; listeners must tolerate that.
  if (isInput(type)) {
    emit input();
  } else if (watched->isWindowType() && changesWindowState(type)) {
    // The window takes its new state while this event is delivered: look once it has.
    QMetaObject::invokeMethod(this, &BindingActivitySignals::follow, Qt::QueuedConnection);
  }
  // The event is only observed; returning true would keep it from its receiver.
  return false;
}

// ---- activity ----

Activity::Activity(std::optional<std::int64_t> idleAfterMs, ActivitySignals& source, Clock& clock)
    : idleAfterMs_(idleAfterMs), clock_(clock), state_(source.current()) {
  // Starting in the foreground counts as input; otherwise rule() would find no input time and
  // report idle at once.
  if (state_ == Lifecycle::resumed) lastInputMs_ = clock_.nowMs();
  subscriptions_.push_back(Subscription::connect(&source, &ActivitySignals::lifecycle, this,
                                                 [this](Lifecycle s) { onLifecycle(s); }));
  if (idleAfterMs_) {
    subscriptions_.push_back(
        Subscription::connect(&source, &ActivitySignals::input, this, [this] { onInput(); }));
  }
  // Set directly, without emitting changes.
  active_ = rule();
  arm();
}

Activity::~Activity() {
  dispose();
}

void Activity::dispose() {
  if (disposed_) return;
  disposed_ = true;
  idleTimer_.cancel();
  subscriptions_.clear();
}

QString Activity::toString() const {
  return QStringLiteral("Activity(active: ") +
         (active_ ? QStringLiteral("true") : QStringLiteral("false")) + ')';
}

// With an idle limit, only a focused application with recent input is active. Without one, losing
// focus does not matter as long as a window shows. The limit itself is already idle: at 60,000 ms,
// input at 10,000 keeps it active up to 69,999.
bool Activity::rule() const {
  if (away_) return false;
  if (idleAfterMs_) {
    return state_ == Lifecycle::resumed && lastInputMs_ &&
           clock_.nowMs() - *lastInputMs_ < *idleAfterMs_;
  }
  return state_ == Lifecycle::resumed || state_ == Lifecycle::inactive;
}

void Activity::update() {
  const bool next = rule();
  if (next == active_) return;
  active_ = next;
  emit changes(next);
}

void Activity::arm() {
  if (!idleAfterMs_ || disposed_) return;
  if (!active_) {
    idleTimer_.cancel();
    return;
  }
  if (idleTimer_.isActive()) return;
  // Input does not restart the timer: when it fires it looks again and waits for what is left.
  idleTimer_ = clock_.singleShot(*idleAfterMs_ - (clock_.nowMs() - *lastInputMs_), [this] {
    // Cleared first, so that arm() does not take the fired timer for a running one.
    idleTimer_ = {};
    update();
    arm();
  });
}

void Activity::onInput() {
  if (state_ != Lifecycle::resumed || away_) return;
  lastInputMs_ = clock_.nowMs();
  update();
  arm();
}

void Activity::onLifecycle(Lifecycle next) {
  const std::optional<Lifecycle> previous = state_;
  state_ = next;
  if (next == Lifecycle::hidden || next == Lifecycle::paused || next == Lifecycle::detached) {
    hiddenSinceResume_ = true;
  }
  // Regaining focus counts as input; a repeated resumed does not.
  if (next == Lifecycle::resumed && previous != Lifecycle::resumed) {
    lastInputMs_ = clock_.nowMs();
  }
  update();
  arm();
  // Only a return from hidden, paused or detached is announced, not a mere loss and regain of
  // focus. It comes after update(), so listeners already find the new active state.
  if (next == Lifecycle::resumed && hiddenSinceResume_) {
    hiddenSinceResume_ = false;
    emit foreground();
  }
}

// Coming back does not count as input: if the idle limit ran out meanwhile, the flag stays false
// until the next input or resume.
void Activity::setAway(bool away) {
  if (away == away_) return;
  away_ = away;
  update();
  arm();
}

// ---- away ----

void AwayReasons::hold(Away reason, bool on) {
  // Reasons are a set, not a count: holding one twice notifies once, and a single release ends it.
  if (value().contains(reason) == on) return;
  std::set<Away> next = value();
  if (on) {
    next.insert(reason);
  } else {
    next.erase(reason);
  }
  set(std::move(next));
}

std::vector<Subscription> followAway(Activity& activity, const AwayReasons& reasons,
                                     const Notifier<bool>* visibility) {
  // The references are kept by the listeners, so activity, reasons and visibility must outlive the
  // returned subscriptions. With a null visibility the reasons alone decide.
  auto follow = [&activity, &reasons, visibility] {
    activity.setAway(!reasons.value().empty() || (visibility && !visibility->value()));
  };
  std::vector<Subscription> subscriptions;
  subscriptions.push_back(reasons.listen([follow](const std::set<Away>&) { follow(); }));
  if (visibility) {
    subscriptions.push_back(visibility->listen([follow](const bool&) { follow(); }));
  }
  // Applies the present state at once instead of waiting for the first change.
  follow();
  return subscriptions;
}

const Provider<std::shared_ptr<AwayReasons>> awayProvider("away", [](Ref) {
  return std::make_shared<AwayReasons>();
});

const Provider<std::shared_ptr<Activity>> activityProvider("activity", [](Ref ref) {
  const Notifier<bool>* visibility = ref.watch(windowVisibilityProvider);
  auto source = std::make_shared<BindingActivitySignals>();
  const std::int64_t idleAfterMs =
      std::chrono::milliseconds(AppPlatform::current().activityIdleAfter()).count();
  auto activity = std::make_shared<Activity>(idleAfterMs, *source);
  auto away = ref.read(awayProvider);
  auto following =
      std::make_shared<std::vector<Subscription>>(followAway(*activity, *away, visibility));
  ref.onDispose([activity, source, away, following] {
    // The away listeners go first because they call into activity, which is then disposed before
    // the source it listens to.
    following->clear();
    activity->dispose();
    source->dispose();
  });
  return activity;
});

}  // namespace mirelvoss

#include "moc_activity.cpp"
