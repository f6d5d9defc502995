#pragma once
// Whether the user is looking at the application right now. The socket reports it to the
// service (client.state) and the desktop alerts read it. It follows three kinds of signal:
// the application's lifecycle (in front, shown without focus, hidden, paused, detached), the
// user's input, and reasons to count as away. With an idle threshold (120 s on the desktop)
// the user is active only while the application is in front, not away, and was touched or
// brought to the front less than the threshold ago.
//
//   Subscription s = Subscription::connect(activity.get(), &Activity::changes, [](bool on) {});
//   Subscription f = Subscription::connect(activity.get(), &Activity::foreground, [] {});
//
// changes() and foreground() are emitted synchronously, inside the update that caused them.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QString>

#include "base/clock.h"
#include "base/notifier.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

enum class Lifecycle { resumed, inactive, hidden, paused, detached };

// Where the lifecycle and the input come from.
class ActivitySignals : public QObject {
  Q_OBJECT

 public:
  // The state reported last, or none before any.
  virtual std::optional<Lifecycle> current() const = 0;

 signals:
  void lifecycle(mirelvoss::Lifecycle state);
  // Pointer or key input anywhere in the application.
  void input();
};

// The toolkit's signals: the application state (focus) and the visibility of its top-level
// windows give the lifecycle (no window shown or all minimised: hidden); every pointer, wheel,
// touch and key event is input. Keys are watched, never taken.
class BindingActivitySignals final : public ActivitySignals {
  Q_OBJECT

 public:
  BindingActivitySignals();
  ~BindingActivitySignals() override;

  std::optional<Lifecycle> current() const override { return reported_; }
  void dispose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  Lifecycle computed() const;

  std::optional<Lifecycle> reported_;
  bool quitting_ = false;
  bool disposed_ = false;
  std::vector<Subscription> subscriptions_;
};

class Activity : public QObject {
  Q_OBJECT

 public:
  // idleAfterMs: none where input is not watched (then a shown, unfocused app is active).
  Activity(std::optional<std::int64_t> idleAfterMs, ActivitySignals& source,
           Clock& clock = SystemClock::instance());
  ~Activity() override;

  bool active() const { return active_; }
  bool away() const { return away_; }
  void setAway(bool away);
  void dispose();

  QString toString() const;

 signals:
  void changes(bool active);
  // The application came back to the front after being hidden, paused or detached.
  void foreground();

 private:
  bool rule() const;
  void update();
  void arm();
  void onLifecycle(Lifecycle next);
  void onInput();

  std::optional<std::int64_t> idleAfterMs_;
  Clock& clock_;
  std::vector<Subscription> subscriptions_;
  std::optional<Lifecycle> state_;
  std::optional<std::int64_t> lastInputMs_;
  TimerHandle idleTimer_;
  bool active_ = false;
  bool away_ = false;
  bool hiddenSinceResume_ = false;
  bool disposed_ = false;
};

// Reasons held elsewhere for which the user counts as away (a call over the lock screen or in
// picture-in-picture; only the phone build holds them).
enum class Away { lockScreen, pictureInPicture };

class AwayReasons : public Notifier<std::set<Away>> {
 public:
  // Adds (on) or removes the reason; publishes only when the set changes.
  void hold(Away reason, bool on);
};

// Keeps activity.away equal to "a reason is held, or the host window is known not to be
// visible" (visibility may be null where there is no host window), now and on every change.
std::vector<Subscription> followAway(Activity& activity, const AwayReasons& reasons,
                                     const Notifier<bool>* visibility);

extern const Provider<std::shared_ptr<AwayReasons>> awayProvider;
extern const Provider<std::shared_ptr<Activity>> activityProvider;

}  // namespace mirelvoss
