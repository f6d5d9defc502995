#pragma once
// The application draws its own title bar and reports where its caption buttons are; these
// rules turn a pointer position into caption, button or client, and follow the pointer over
// the buttons (hover, press, release) the way a system caption would.

#include <functional>

namespace mirelvoss::host {

// Logical pixels of the window's client area; contains left <= x < right, top <= y < bottom.
struct CaptionRect {
  double left = 0, top = 0, right = 0, bottom = 0;

  bool contains(double x, double y) const {
    return left <= x && x < right && top <= y && y < bottom;
  }
  friend bool operator==(const CaptionRect&, const CaptionRect&) = default;
};

inline constexpr double kDefaultTitleBarHeight = 32.0;

// The 13 numbers the application reports, replaced all at once.
struct TitleBarLayout {
  double height = kDefaultTitleBarHeight;
  CaptionRect minimize, maximize, close;

  friend bool operator==(const TitleBarLayout&, const TitleBarLayout&) = default;
};

// Coded as the host's frame state codes them: 0 none, 1 minimize, 2 maximize, 3 close.
enum class CaptionButton { None = 0, Minimize = 1, Maximize = 2, Close = 3 };

// "minimize", "maximize", "close", or nullptr for none.
const char* captionButtonName(CaptionButton button);

enum class CaptionHit { Client, Caption, Minimize, Maximize, Close, TopBand };

CaptionButton buttonOf(CaptionHit hit);

// The client area's top resize band (in physical pixels) exists only while restored, and
// there the top row of 1 pixel belongs to the frame, so logical y counts from below it.
// Close wins over maximize, maximize over minimize; the band wins over everything.
CaptionHit hitTestCaption(const TitleBarLayout& layout, double clientX, double clientY,
                          double scale, bool maximized, double topBandPixels);

struct ClientSize {
  int width = 0, height = 0;
  friend bool operator==(const ClientSize&, const ClientSize&) = default;
};

// The smallest client area: 360 logical pixels wide; the title bar, 600 logical pixels and
// the 1-pixel top row high.
ClientSize minimumClientSize(double scale, double titleBarHeight);

// What a release on a caption button asks the window to do.
enum class CaptionCommand { None, Minimize, Maximize, Restore, Close };

// Active, hovered and pressed, as the non-client mouse messages change them. `changed` runs
// whenever one of them may have changed; the owner compares frame states before telling
// anyone.
class CaptionTracker {
 public:
  explicit CaptionTracker(std::function<void()> changed) : changed_(std::move(changed)) {}

  bool active() const { return active_; }
  CaptionButton hovered() const { return hovered_; }
  CaptionButton pressed() const { return pressed_; }

  void setActive(bool active);
  // The pointer moved over the non-client area. True when the caller should now ask for a
  // leave notification (over a button, none requested yet); it reports the outcome with
  // `setTrackingLeave`.
  bool pointerMoved(CaptionButton under);
  void setTrackingLeave(bool tracking) { trackingLeave_ = tracking; }
  // A press (or double-click) in the non-client area; true when it hit a button and so
  // must not reach the system.
  bool pressedOn(CaptionButton under);
  // A release; the command to post when it completes a click on the button pressed.
  CaptionCommand releasedOn(CaptionButton under, bool zoomed);
  void pointerLeft();
  // A size change other than minimizing forgets hover and press.
  void sized(bool minimized);

 private:
  void notify() {
    if (changed_) changed_();
  }

  std::function<void()> changed_;
  bool active_ = false;
  CaptionButton hovered_ = CaptionButton::None;
  CaptionButton pressed_ = CaptionButton::None;
  bool trackingLeave_ = false;
};

}  // namespace mirelvoss::host
