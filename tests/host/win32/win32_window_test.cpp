/*
 * Opens a real top-level window, sends it the mouse, hit-test and size messages the system would
 * send, and checks the codes it returns, the system commands it posts and where it puts its child
 * view. The fixture shows the window restored and gives it three button rectangles in logical
 * pixels; hit tests then use screen points worked out from logical ones through the window's
 * scale. Those rectangles hang on the client width, so they have to be laid out again after a size
 * change before buttons are hit-tested. Commands are taken off the queue instead of being run,
 * which leaves the window as it was for the next check.
 */
#include "host/win32/win32_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>

#include "tests/host/win32/message_loop.h"

namespace mirelvoss::host::win32 {
namespace {

using testing::waitFor;

// Counts the calls of the two hooks. Opening and showing the window may already raise the counts,
// so tests compare them with a value read just before the step they check.
class CountingWindow : public Win32Window {
 public:
  int frameChanges = 0;
  int teardowns = 0;

 protected:
  void onFrameStateChanged() override { ++frameChanges; }
  void onTeardown() override { ++teardowns; }
};

LRESULT CALLBACK plainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A plain child window, as the engine's view would be.
HWND makeChild() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = plainProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"MirelvossTestView";
  // A repeated registration in the same process fails, and the result is ignored because the class
  // from the first one still serves.
  RegisterClassW(&windowClass);
  // WS_CHILD needs a parent from the start; the message-only one keeps the view off the screen
  // until adoptContent gives it the real window.
  return CreateWindowExW(0, L"MirelvossTestView", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                         HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.openWindow(L"Mirelvoss test", {40, 40}, {900, 700}));
    hwnd_ = window_.windowHandle();
    window_.showNormal();
    ASSERT_TRUE(waitFor([&] { return IsWindowVisible(hwnd_) != 0; }));
    // The scale has to be known before layOutButtons, which divides the client width by it.
    scale_ = window_.scale();
    layOutButtons();
  }

  // Buttons at the right end of the title bar, 46 logical pixels each, as the application
  // reports them after every size change.
  void layOutButtons() {
    // At scale 1.5 a client 1350 pixels wide is 900 logical pixels, so close spans 854 to 900,
    // maximize 808 to 854 and minimize 762 to 808.
    const double width = clientRect().right / scale_;
    TitleBarLayout layout;
    layout.close = {width - 46, 0, width, 32};
    layout.maximize = {width - 92, 0, width - 46, 32};
    layout.minimize = {width - 138, 0, width - 92, 32};
    window_.setTitleBarLayout(layout);
  }

  RECT clientRect() const {
    RECT rect{};
    GetClientRect(hwnd_, &rect);
    return rect;
  }
  // The screen point of a logical point of the client area, below the top row while restored.
  POINT at(double x, double y) const {
    // The inset is one physical pixel, so it is added after scaling: at scale 1.5 the logical row
    // 20 becomes 30 and then 31.
    const int inset = IsZoomed(hwnd_) ? 0 : 1;
    POINT point{int(std::lround(x * scale_)), int(std::lround(y * scale_)) + inset};
    ClientToScreen(hwnd_, &point);
    return point;
  }
  // With a target the child is asked in place of the window. The message is sent, not posted, so
  // the code comes back at once.
  LRESULT hit(POINT screen, HWND target = nullptr) const {
    return SendMessageW(target ? target : hwnd_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  }
  // A posted system command, taken off the queue without running it.
  UINT_PTR postedCommand() const {
    MSG message;
    // The filter leaves other messages queued, and removal keeps a command from being seen again
    // by the next check; 0 means that none was posted.
    if (!PeekMessageW(&message, hwnd_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE)) return 0;
    return message.wParam;
  }
  // Press and release carry their hit codes in wParam, so they can name different buttons without
  // the mouse moving.
  void click(WPARAM down, WPARAM up) {
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, down, 0);
    SendMessageW(hwnd_, WM_NCLBUTTONUP, up, 0);
  }

  CountingWindow window_;
  HWND hwnd_ = nullptr;
  double scale_ = 1;
};

TEST_F(Win32WindowTest, HitTestRestored) {
  const double width = clientRect().right / scale_;
  RECT frame{};
  GetWindowRect(hwnd_, &frame);
  const int midX = (frame.left + frame.right) / 2, midY = (frame.top + frame.bottom) / 2;
  // The client area starts at the window's top: the system caption is gone.
  EXPECT_EQ(at(0, 0).y - 1, frame.top);
  // Right and bottom of the frame are exclusive, hence the - 1 at those edges. The offsets 115, 69
  // and 23 are the middles of the 46 wide buttons counted from the right end, and rows 31 and 32
  // lie on either side of their lower edge.
  struct Case {
    const char* name;
    POINT point;
    LRESULT code;
  } cases[] = {
      {"caption", at(200, 20), HTCAPTION},
      {"client below the title bar", at(200, 100), HTCLIENT},
      {"minimize", at(width - 115, 20), HTMINBUTTON},
      {"maximize", at(width - 69, 20), HTMAXBUTTON},
      {"close", at(width - 23, 20), HTCLOSE},
      {"close's last row", at(width - 23, 31), HTCLOSE},
      {"just below close", at(width - 23, 32), HTCLIENT},
      {"top band", POINT{midX, frame.top}, HTTOP},
      {"top band over close", POINT{at(width - 23, 0).x, frame.top}, HTTOP},
      {"top-right corner", POINT{frame.right - 1, frame.top}, HTTOPRIGHT},
      {"top-left corner", POINT{frame.left, frame.top}, HTTOPLEFT},
      {"left edge", POINT{frame.left, midY}, HTLEFT},
      {"right edge", POINT{frame.right - 1, midY}, HTRIGHT},
      {"bottom edge", POINT{midX, frame.bottom - 1}, HTBOTTOM},
      {"bottom-left corner", POINT{frame.left, frame.bottom - 1}, HTBOTTOMLEFT},
  };
  for (const auto& c : cases) EXPECT_EQ(hit(c.point), c.code) << c.name;
}

TEST_F(Win32WindowTest, HitTestMaximized) {
  ShowWindow(hwnd_, SW_MAXIMIZE);
  ASSERT_TRUE(waitFor([&] { return window_.isMaximized(); }));
  // Maximizing has changed the client width; the old rectangles would still sit at the restored
  // window's right end.
  layOutButtons();
  const double width = clientRect().right / scale_;
  struct Case {
    const char* name;
    POINT point;
    LRESULT code;
  } cases[] = {
      {"top row is caption, no band", at(200, 0), HTCAPTION},
      {"close at the very top", at(width - 23, 0), HTCLOSE},
      {"maximize", at(width - 69, 10), HTMAXBUTTON},
      {"minimize", at(width - 115, 10), HTMINBUTTON},
      {"no inset: row 32 is client", at(width - 23, 32), HTCLIENT},
      {"client", at(200, 200), HTCLIENT},
  };
  for (const auto& c : cases) EXPECT_EQ(hit(c.point), c.code) << c.name;
  // The maximized client area stays on its monitor.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  EXPECT_GE(origin.y, monitor.rcMonitor.top);
  EXPECT_GE(origin.x, monitor.rcMonitor.left);

  // The same button that maximizes a restored window has to post a restore here.
  click(HTMAXBUTTON, HTMAXBUTTON);
  EXPECT_EQ(postedCommand(), UINT_PTR(SC_RESTORE));
}

TEST_F(Win32WindowTest, WithoutALayoutOnlyTheTopStripIsCaption) {
  // An empty layout has no button rectangles, so the place where close was must answer as caption,
  // down to the same row 31.
  window_.setTitleBarLayout(TitleBarLayout{});
  const double width = clientRect().right / scale_;
  EXPECT_EQ(hit(at(width - 23, 20)), HTCAPTION);
  EXPECT_EQ(hit(at(width - 23, 31)), HTCAPTION);
  EXPECT_EQ(hit(at(width - 23, 32)), HTCLIENT);
}

TEST_F(Win32WindowTest, AClickPostsItsCommandOnlyWhenPressAndReleaseAgree) {
  click(HTCLOSE, HTMAXBUTTON);
  EXPECT_EQ(postedCommand(), 0u);
  click(HTCLOSE, HTCAPTION);
  EXPECT_EQ(postedCommand(), 0u);
  // A release away from the buttons must also clear the press, or a later release on close would
  // count as a click.
  EXPECT_EQ(window_.frame().pressed(), CaptionButton::None);
  click(HTCLOSE, HTCLOSE);
  EXPECT_EQ(postedCommand(), UINT_PTR(SC_CLOSE));
  click(HTMINBUTTON, HTMINBUTTON);
  EXPECT_EQ(postedCommand(), UINT_PTR(SC_MINIMIZE));
  click(HTMAXBUTTON, HTMAXBUTTON);
  EXPECT_EQ(postedCommand(), UINT_PTR(SC_MAXIMIZE));
  // A press on a button ends there; elsewhere the system handles it.
  EXPECT_EQ(SendMessageW(hwnd_, WM_NCLBUTTONDBLCLK, HTCLOSE, 0), 0);
  // The second press of a double click arrives as its own message and has to mark the button like
  // a first press.
  EXPECT_EQ(window_.frame().pressed(), CaptionButton::Close);
  EXPECT_FALSE(IsZoomed(hwnd_));
}

TEST_F(Win32WindowTest, HoverAndPressSurviveMinimizingButNotRestoring) {
  SendMessageW(hwnd_, WM_NCMOUSEMOVE, HTMAXBUTTON, 0);
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCLOSE, 0);
  EXPECT_EQ(window_.frame().hovered(), CaptionButton::Maximize);
  // Read after the hover and the press, which may themselves count as changes.
  const int changes = window_.frameChanges;
  SendMessageW(hwnd_, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(window_.frame().hovered(), CaptionButton::Maximize);
  EXPECT_EQ(window_.frame().pressed(), CaptionButton::Close);
  EXPECT_EQ(window_.frameChanges, changes);
  const RECT client = clientRect();
  // The size sent is the one the client already has, so only the restored state in the message can
  // cause the reset.
  SendMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  EXPECT_EQ(window_.frame().hovered(), CaptionButton::None);
  EXPECT_EQ(window_.frame().pressed(), CaptionButton::None);
  EXPECT_GT(window_.frameChanges, changes);
}

TEST_F(Win32WindowTest, TheViewFillsTheClientBelowTheTopRowAndLetsCaptionHitsThrough) {
  HWND view = makeChild();
  ASSERT_TRUE(view);
  window_.adoptContent(view);
  EXPECT_EQ(GetParent(view), hwnd_);
  RECT placed{};
  GetWindowRect(view, &placed);
  // The rectangle is mapped as two points, from the screen to the parent's client area.
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&placed), 2);
  const RECT client = clientRect();
  EXPECT_EQ(placed.top, 1);
  EXPECT_EQ(placed.bottom, client.bottom);
  EXPECT_EQ(placed.right - placed.left, client.right);

  const double width = client.right / scale_;
  // HTTRANSPARENT makes the system ask the window underneath, so the parent gets to answer for its
  // caption and buttons although the view covers them.
  EXPECT_EQ(hit(at(200, 20), view), HTTRANSPARENT);
  EXPECT_EQ(hit(at(width - 23, 20), view), HTTRANSPARENT);
  EXPECT_EQ(hit(at(200, 100), view), HTCLIENT);

  ShowWindow(hwnd_, SW_MAXIMIZE);
  ASSERT_TRUE(waitFor([&] { return window_.isMaximized(); }));
  GetWindowRect(view, &placed);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.top, 0);
}

TEST_F(Win32WindowTest, TheClientKeepsItsMinimumSize) {
  MINMAXINFO info{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_GE(info.ptMinTrackSize.x, LONG(360 * scale_));
  EXPECT_LT(info.ptMinTrackSize.x, LONG(360 * scale_) + 40);
  // At scale 1 this is 32 + 600 + 1 = 633: the title bar, the minimum content and the top row.
  const LONG height = LONG(32 * scale_ + 0.5) + LONG(600 * scale_) + 1;
  EXPECT_GE(info.ptMinTrackSize.y, height);
  EXPECT_LT(info.ptMinTrackSize.y, height + 20);  // only the bottom frame adds to it
}

TEST_F(Win32WindowTest, DestroyingEndsTheLoopWhenAskedAndTearsDownOnce) {
  window_.setQuitWhenDestroyed(true);
  const int teardowns = window_.teardowns;
  DestroyWindow(hwnd_);
  EXPECT_EQ(window_.windowHandle(), nullptr);
  EXPECT_EQ(window_.teardowns, teardowns + 1);
  MSG message;
  // Removing WM_QUIT also keeps it from ending a later message loop on this thread.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  // A new window of the same object after the old one is gone.
  ASSERT_TRUE(window_.openWindow(L"again", {10, 10}, {400, 700}));
  EXPECT_NE(window_.windowHandle(), nullptr);
}

}  // namespace
}  // namespace mirelvoss::host::win32
