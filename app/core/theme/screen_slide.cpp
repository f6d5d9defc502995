/*
 * Computes the easing of the page transition, decides whether a screen may animate, and moves a
 * route's value between 0 and 1. The value runs linearly in time and is bent only when curved() is
 * read. Two timers drive a run: a periodic one updates the value, and a single shot sets the exact
 * end value and the final status. Both report through onChange, so that the owner can place its
 * pages.
 */
#include "app/core/theme/screen_slide.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

#include "app/core/theme/platform_look.h"
#include "app/core/theme/session_look.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr double kX1 = 0.32, kY1 = 0.72, kX2 = 0, kY2 = 1;
// About 60 frames a second while a transition runs.
constexpr std::int64_t kFrameMs = 16;

double bezier(double a, double b, double s) {
  // One coordinate of the curve from (0, 0) to (1, 1) with control values a and b.
  return 3 * a * (1 - s) * (1 - s) * s + 3 * b * (1 - s) * s * s + s * s * s;
}

}  // namespace

double slideCurve(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // x(s) rises monotonically, so bisection finds the parameter for t.
  double lo = 0, hi = 1, s = t;
  // 48 halvings narrow s to 2^-48, far finer than a pixel.
  for (int i = 0; i < 48; ++i) {
    s = (lo + hi) / 2;
    if (bezier(kX1, kX2, s) < t) {
      lo = s;
    } else {
      hi = s;
    }
  }
  return bezier(kY1, kY2, s);
}

// While reversing, t falls from 1 to 0. At t = 0.5 slideCurve gives about 0.95 and this about
// 0.05, so a leaving page also covers most of its way in the first half.
double slideCurveFlipped(double t) {
  return 1 - slideCurve(1 - t);
}

bool motionOn(const std::optional<std::string>& accountChoice, bool platformReduces) {
  if (accountChoice) return *accountChoice != "off";
  return !platformReduces;
}

bool screenMotionOn(const QWidget* widget) {
  std::optional<std::string> choice;
  if (ProviderContainer* container = ProviderScope::of(widget)) {
    const SessionLook session = container->read(sessionLookProvider);
    if (session.ready && session.appearance && session.appearance->motion) {
      choice = session.appearance->motion->value;
    }
  }
  return motionOn(choice, platformLook().value().reduceMotion);
}

bool showsAtOnce(double windowWidth, bool fullscreenDialog, bool motion) {
  return !motion || (windowWidth >= kAtOnceWidth && !fullscreenDialog);
}

RouteAnimation::RouteAnimation(Clock& clock, std::int64_t durationMs)
    : clock_(clock), durationMs_(durationMs) {}

double RouteAnimation::curved() const {
  return reversed_ ? slideCurveFlipped(value_) : slideCurve(value_);
}

void RouteAnimation::forward() {
  reversed_ = false;
  run(1);
}

void RouteAnimation::reverse() {
  reversed_ = true;
  run(0);
}

void RouteAnimation::finish() {
  frames_ = {};
  end_ = {};
  reversed_ = false;
  value_ = 1;
  status_ = Status::completed;
  if (onChange) onChange();
}

void RouteAnimation::run(double target) {
  from_ = value_;
  target_ = target;
  startMs_ = clock_.nowMs();
  status_ = target == 1 ? Status::forward : Status::reverse;
  // The time left is proportional to the distance: reversing a 420 ms transition at value 0.25
  // takes 105 ms.
  const auto remaining = std::int64_t(std::llround(std::fabs(target - value_) * durationMs_));
  frames_ = clock_.periodic(kFrameMs, [this] { tick(); });
  end_ = clock_.singleShot(remaining, [this] {
    frames_ = {};
    value_ = target_;
    status_ = target_ == 1 ? Status::completed : Status::dismissed;
    if (onChange) onChange();
  });
  if (onChange) onChange();
}

void RouteAnimation::tick() {
  const double elapsed = double(clock_.nowMs() - startMs_) / double(durationMs_);
  const double moved = target_ > from_ ? from_ + elapsed : from_ - elapsed;
  // A late tick can overshoot the target, hence the clamp. The status stays forward or reverse
  // even at 0 or 1, until the end timer changes it.
  value_ = std::clamp(moved, 0.0, 1.0);
  if (onChange) onChange();
}

}  // namespace mirelvoss
