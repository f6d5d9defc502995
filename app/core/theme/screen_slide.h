#pragma once
// The product's page transition. A pushed page slides in from the end side (from below for a
// full-screen dialog) along a fast-out curve while the page beneath drifts 24 % of its width
// towards the start side and darkens; popping runs the same backwards. Pages show and vanish
// at once instead when motion is off, and on wide windows where the two-pane shell shows
// pages beside the list. Both directions take 420 ms.
//
// PageStack (app/core/theme/page_stack.h) runs it; this header holds the rules and the clock-
// driven animation so that they can be tested on their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QColor>

#include "base/clock.h"

class QWidget;

namespace mirelvoss {

inline constexpr std::int64_t kTransitionDurationMs = 420;
// Wide windows (from 900 logical pixels) show pages at once.
inline constexpr double kAtOnceWidth = 900;
// How far a covered page moves towards the start side, as a fraction of its width.
inline constexpr double kUnderShift = 0.24;
// #0B0A12 at alpha 0x6B: the layer over a covered page.
inline const QColor kDimColour = QColor(0x0B, 0x0A, 0x12, 0x6B);

// The slide curve, a cubic Bézier with control points (0.32, 0.72) and (0, 1).
double slideCurve(double t);
// Its flipped form (mirrored in both axes), used while an animation runs in reverse.
double slideCurveFlipped(double t);

// Whether screens may animate: with an account choice (only while the session is Ready),
// unless the choice is "off"; without one, unless the platform asks for reduced motion.
bool motionOn(const std::optional<std::string>& accountChoice, bool platformReducesMotion);

// screenMotionOn for a widget: reads, without watching, the session from the container
// above it (base/provider_scope.h; without a container there is no account choice) and
// the platform's setting (app/core/theme/platform_look.h).
bool screenMotionOn(const QWidget* widget);

// Whether a page shows at once rather than sliding.
bool showsAtOnce(double windowWidth, bool fullscreenDialog, bool motion);

// A route's animation: a value from 0 (off stage) to 1 (at rest) moved over a fixed
// duration by a clock. forward() runs it up, reverse() down, each from where it is.
class RouteAnimation {
 public:
  enum class Status { dismissed, forward, reverse, completed };

  RouteAnimation(Clock& clock, std::int64_t durationMs = kTransitionDurationMs);

  double value() const { return value_; }
  Status status() const { return status_; }
  // The value along the slide curve: forwards while running or finished forwards, along
  // the flipped curve once reversed.
  double curved() const;

  void forward();
  void reverse();
  // Ends at rest at once: value 1, completed.
  void finish();

  // Called after every change of value or status.
  std::function<void()> onChange;

 private:
  void run(double target);
  void tick();

  Clock& clock_;
  std::int64_t durationMs_;
  double value_ = 0;
  Status status_ = Status::dismissed;
  bool reversed_ = false;
  double from_ = 0;
  double target_ = 0;
  std::int64_t startMs_ = 0;
  TimerHandle frames_;
  TimerHandle end_;
};

}  // namespace mirelvoss
