/*
 * Runs a top-level window whose caption area belongs to the client, while resizing, moving and the
 * caption commands stay with the system. `openWindow` creates it; during WM_NCCREATE `procedure`
 * ties the handle to the object, and later messages go through `routeMessage`. `calcClientArea`
 * gives the caption's space to the client and `hitTestCaption` then names parts of it as caption
 * or buttons, also for the child, whose subclass lets such hits fall through. Button presses go to
 * the tracker, and the commands it returns are posted as WM_SYSCOMMAND. The window class and the
 * object count are shared by all window objects.
 */
#include "host/win32/win32_window.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "host/win32/utilities.h"
#include "host/win32/win32_missing.h"

namespace mirelvoss::host::win32 {

namespace {

constexpr wchar_t kClassName[] = L"MirelvossWindow";
constexpr int kProgramIcon = 101;
constexpr UINT_PTR kContentSubclass = 1;
constexpr UINT kDefaultDpi = 96;
constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Counts `Win32Window` objects, open or not. `openWindow` also calls `teardown`, but its own
// object keeps the count above zero, so reopening does not unregister the class.
int liveWindows = 0;
bool classRegistered = false;

UINT dpiOfMonitorAt(POINT point) {
  // The lookup runs once and its result is kept, null included; without the function, windows are
  // placed as at 96 DPI.
  static const auto query = systemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (!query) return kDefaultDpi;
  UINT x = 0, y = 0;
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  if (FAILED(query(monitor, 0, &x, &y)) || x == 0) return kDefaultDpi;
  return x;
}

int metricForDpi(int index, UINT dpi) {
  static const auto forDpi =
      systemFunction<GetSystemMetricsForDpiFn>(L"user32.dll", "GetSystemMetricsForDpi");
  return forDpi ? forDpi(index, dpi) : GetSystemMetrics(index);
}

}  // namespace

CaptionButton captionButtonOfHit(WPARAM hit) {
  switch (hit) {
    case HTMINBUTTON:
      return CaptionButton::Minimize;
    case HTMAXBUTTON:
      return CaptionButton::Maximize;
    case HTCLOSE:
      return CaptionButton::Close;
    default:
      return CaptionButton::None;
  }
}

Win32Window::Win32Window() : tracker_([this] { onFrameStateChanged(); }) {
  ++liveWindows;
}

Win32Window::~Win32Window() {
  // The count drops first so that the last object sees zero in `teardown` and unregisters the
  // class. Virtual calls made from here reach only this class's versions, so a derived class that
  // needs its `onTeardown` must call `teardown` in its own destructor.
  --liveWindows;
  teardown();
}

UINT Win32Window::dpi() const {
  static const auto forWindow = systemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (window_ && forWindow) {
    if (const UINT value = forWindow(window_)) return value;
  }
  return kDefaultDpi;
}

double Win32Window::scale() const {
  return dpi() / 96.0;
}

bool Win32Window::openWindow(const std::wstring& title, WindowPoint origin, WindowSize size) {
  teardown();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIcon));
    windowClass.lpszClassName = kClassName;
    classRegistered = RegisterClassW(&windowClass) != 0;
  }
  // The monitor is looked up with the unscaled origin, and its scale is then applied to both
  // origin and size: at 144 DPI the factor is 1.5, so an origin of 100 becomes 150 and a width of
  // 800 becomes 1200.
  const double scale = dpiOfMonitorAt(POINT{origin.x, origin.y}) / 96.0;
  // The last argument hands this object to `procedure`, which sets `window_` before this call
  // returns; the lines below rely on that.
  HWND created =
      CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, int(origin.x * scale),
                      int(origin.y * scale), int(size.width * scale), int(size.height * scale),
                      nullptr, nullptr, instance, this);
  if (!created) return false;
  applyTheme();
  const DWORD corners = DWMWCP_ROUND;
  DwmSetWindowAttribute(window_, DWMWA_WINDOW_CORNER_PREFERENCE, &corners, sizeof corners);
  // Nothing moves or resizes: SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again, this
  // time in the form that `calcClientArea` adjusts, so the caption's space joins the client before
  // the window is shown.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  updateFrameMargins();
  return onCreate();
}

void Win32Window::teardown() {
  // DestroyWindow sends WM_DESTROY before it returns, and that handler calls `teardown` again; the
  // flag makes the nested call return at once, so `onTeardown` runs once.
  if (tearingDown_) return;
  tearingDown_ = true;
  onTeardown();
  if (HWND window = window_) {
    // Cleared before the destruction so that handlers running during it, such as the child's hit
    // test, find no window to ask.
    window_ = nullptr;
    DestroyWindow(window);
  }
  // The system destroys a child along with its parent, so the handle is only forgotten here.
  content_ = nullptr;
  if (liveWindows == 0 && classRegistered) {
    UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
  }
  tearingDown_ = false;
}

void Win32Window::adoptContent(HWND content) {
  content_ = content;
  SetParent(content, window_);
  // The subclass keeps a raw pointer to this object until the child's WM_NCDESTROY, so the object
  // must live as long as the adopted child.
  SetWindowSubclass(content, &Win32Window::contentProcedure, kContentSubclass,
                    reinterpret_cast<DWORD_PTR>(this));
  resizeContent();
  SetFocus(content);
}

RECT Win32Window::contentArea() const {
  RECT area{};
  GetClientRect(window_, &area);
  // The top pixel row stays uncovered for `paintTopRow`. The minimum keeps an empty client area
  // from turning inside out: with a bottom of 0 the top stays 0 instead of 1.
  if (!isMaximized()) area.top = std::min(area.top + 1, area.bottom);
  return area;
}

void Win32Window::resizeContent() {
  if (!content_) return;
  const RECT area = contentArea();
  MoveWindow(content_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

void Win32Window::setDarkOverride(bool dark) {
  // Any call ends following the system, since only the initial -1 means no override. Before the
  // window exists the choice is just stored, and `openWindow` applies it.
  darkOverride_ = dark ? 1 : 0;
  if (window_) applyTheme();
}

bool Win32Window::isMaximized() const {
  return window_ && IsZoomed(window_);
}

bool Win32Window::showNormal() {
  return ShowWindow(window_, SW_SHOWNORMAL) != 0;
}

void Win32Window::postMinimize() {
  PostMessageW(window_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void Win32Window::postToggleMaximize() {
  PostMessageW(window_, WM_SYSCOMMAND, IsZoomed(window_) ? SC_RESTORE : SC_MAXIMIZE, 0);
}

void Win32Window::postClose() {
  PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void Win32Window::applyTheme() {
  BOOL dark = FALSE;
  if (darkOverride_ < 0) {
    DWORD light = 0;
    DWORD size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                     nullptr, &light, &size) != ERROR_SUCCESS) {
      // Without a readable setting the window keeps the mode it has.
      return;
    }
    dark = light == 0;
  } else {
    dark = darkOverride_ == 1;
  }
  DwmSetWindowAttribute(window_, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
}

// Grows a client rectangle by the borders and caption of the window's style, so the left and top
// of one starting at 0,0 become negative.
RECT Win32Window::adjustedRect(RECT client) const {
  const DWORD style = DWORD(GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD exStyle = DWORD(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  static const auto forDpi =
      systemFunction<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect = client;
  if (forDpi && forDpi(&rect, style, FALSE, exStyle, dpi())) return rect;
  // Starts again from the input in case the failed call had already changed the rectangle.
  rect = client;
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  return rect;
}

void Win32Window::updateFrameMargins() {
  int top = 0;
  // Adjusting an empty rectangle leaves just the frame: a top of -31 gives a margin of 31. A
  // maximized window gets 0, as its frame lies outside the monitor.
  if (window_ && !isMaximized()) top = -adjustedRect(RECT{0, 0, 0, 0}).top;
  if (top == lastTopMargin_) return;
  lastTopMargin_ = top;
  const MARGINS margins{0, 0, top, 0};
  DwmExtendFrameIntoClientArea(window_, &margins);
}

LRESULT Win32Window::calcClientArea(WPARAM wParam, LPARAM lParam) {
  // In this form lParam points to a single rectangle rather than NCCALCSIZE_PARAMS, so the default
  // handling takes it.
  if (!wParam) return DefWindowProcW(window_, WM_NCCALCSIZE, wParam, lParam);
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
  // Copied first because the default handling overwrites this entry with its own client rectangle,
  // and both branches below need the proposed top.
  const RECT proposed = params->rgrc[0];
  if (const LRESULT answer = DefWindowProcW(window_, WM_NCCALCSIZE, wParam, lParam)) return answer;
  RECT& client = params->rgrc[0];
  // Example: a proposed corner of -8,-8 with the default client's left at 0 gives a top of -8 + 8
  // = 0, the monitor's edge, with no caption height taken off.
  if (isMaximized()) {
    // The frame of a maximized window lies off the monitor: keep the top inset as thick as
    // the sides so the client stays on the monitor.
    client.top = proposed.top + (client.left - proposed.left);
    APPBARDATA state{};
    state.cbSize = sizeof state;
    if (SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) {
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      GetMonitorInfoW(MonitorFromRect(&client, MONITOR_DEFAULTTONEAREST), &monitor);
      // A strip of 2 pixels lets the pointer reveal an auto-hiding taskbar on that edge.
      const UINT edges[] = {ABE_TOP, ABE_BOTTOM, ABE_LEFT, ABE_RIGHT};
      for (UINT edge : edges) {
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        bar.uEdge = edge;
        bar.rc = monitor.rcMonitor;
        // Asked per edge of this window's monitor, so a taskbar hiding on another edge costs
        // nothing here: with one at the bottom, a client bottom of 1080 becomes 1078.
        if (!SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar)) continue;
        if (edge == ABE_TOP) client.top += 2;
        if (edge == ABE_BOTTOM) client.bottom -= 2;
        if (edge == ABE_LEFT) client.left += 2;
        if (edge == ABE_RIGHT) client.right -= 2;
      }
    }
  } else {
    // The top frame and the caption give way to the application's own title bar.
    client.top = proposed.top;
  }
  return 0;
}

LRESULT Win32Window::hitTestCaption(POINT screen) {
  const LRESULT system = DefWindowProcW(window_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  // The default still recognises the side and bottom borders, so those answers stand. The top
  // frame and caption now count as client, and only that answer is refined below.
  if (system != HTCLIENT) return system;
  POINT client = screen;
  ScreenToClient(window_, &client);
  const bool maximized = isMaximized();
  const UINT windowDpi = dpi();
  // Height of the strip along the top that resizes the window, in physical pixels: 4 + 4 gives 8.
  // Maximized windows have none, so the title bar reaches the screen's edge.
  const int band = maximized ? 0
                             : metricForDpi(SM_CXPADDEDBORDER, windowDpi) +
                                   metricForDpi(SM_CYSIZEFRAME, windowDpi);
  const CaptionHit hit =
      host::hitTestCaption(layout_, client.x, client.y, windowDpi / 96.0, maximized, band);
  switch (hit) {
    case CaptionHit::TopBand: {
      // The system knows the bottom corners; the top band answers as their mirror image.
      RECT frame{};
      GetWindowRect(window_, &frame);
      // Example: in a frame from 100 to 700, row 102 maps to 100 + 700 - 102 - 1 = 697, so the
      // third row from the top becomes the third from the bottom.
      const int mirrored = frame.top + frame.bottom - screen.y - 1;
      const LRESULT below =
          DefWindowProcW(window_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, mirrored));
      if (below == HTBOTTOMLEFT) return HTTOPLEFT;
      if (below == HTBOTTOMRIGHT) return HTTOPRIGHT;
      return HTTOP;
    }
    case CaptionHit::Close:
      return HTCLOSE;
    case CaptionHit::Maximize:
      return HTMAXBUTTON;
    case CaptionHit::Minimize:
      return HTMINBUTTON;
    case CaptionHit::Caption:
      return HTCAPTION;
    case CaptionHit::Client:
      break;
  }
  return HTCLIENT;
}

void Win32Window::minimumTrackSize(MINMAXINFO* info) {
  const ClientSize client = minimumClientSize(scale(), layout_.height);
  // Example: a 400 by 300 client adjusted to -8,-31,408,308 gives a minimum width of 416 but a
  // height of 308, because only the bottom border is added.
  const RECT adjusted = adjustedRect(RECT{0, 0, client.width, client.height});
  info->ptMinTrackSize.x = adjusted.right - adjusted.left;
  // The top frame and the caption lie inside the client area.
  info->ptMinTrackSize.y = adjusted.bottom;
}

void Win32Window::postCommand(CaptionCommand command) {
  switch (command) {
    case CaptionCommand::Minimize:
      PostMessageW(window_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case CaptionCommand::Maximize:
      PostMessageW(window_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      break;
    case CaptionCommand::Restore:
      PostMessageW(window_, WM_SYSCOMMAND, SC_RESTORE, 0);
      break;
    case CaptionCommand::Close:
      PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    // Posts nothing, so `routeMessage` can pass on the tracker's answer without checking it.
    case CaptionCommand::None:
      break;
  }
}

void Win32Window::paintTopRow() {
  PAINTSTRUCT paint{};
  // BeginPaint and EndPaint run even when nothing is drawn, because they validate the window;
  // otherwise WM_PAINT would keep coming.
  HDC dc = BeginPaint(window_, &paint);
  if (!isMaximized()) {
    RECT client{};
    GetClientRect(window_, &client);
    const RECT row{0, 0, client.right, 1};
    // GDI's black leaves alpha at 0, which lets the extended system frame show through, so this
    // row appears as the window's top border.
    FillRect(dc, &row, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  EndPaint(window_, &paint);
}

LRESULT Win32Window::routeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // When the system destroys the window without `teardown`, clearing the handle first keeps
      // the call below from destroying it again; `onTeardown` then runs with no window handle.
      window_ = nullptr;
      teardown();
      if (quitWhenDestroyed_) PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      resizeContent();
      // A minimized window does not count as maximized, so updating here would set a margin for a
      // state in which no frame is seen.
      if (wParam != SIZE_MINIMIZED) updateFrameMargins();
      tracker_.sized(wParam == SIZE_MINIMIZED);
      return 0;
    case WM_ACTIVATE:
      tracker_.setActive(LOWORD(wParam) != WA_INACTIVE);
      if (content_) SetFocus(content_);
      return 0;
    case WM_PAINT:
      paintTopRow();
      return 0;
    case WM_GETMINMAXINFO:
      minimumTrackSize(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_NCCALCSIZE:
      return calcClientArea(wParam, lParam);
    case WM_NCHITTEST:
      return hitTestCaption(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCMOUSEMOVE: {
      const CaptionButton under = captionButtonOfHit(wParam);
      if (tracker_.pointerMoved(under)) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE | TME_NONCLIENT;
        track.hwndTrack = window;
        track.dwHoverTime = 0;
        // One request reports one leave, so the tracker is told whether it took effect.
        tracker_.setTrackingLeave(TrackMouseEvent(&track) != 0);
      }
      break;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The default handling of a press on a caption button runs its own mouse loop, which would
      // take the release that WM_NCLBUTTONUP needs.
      if (tracker_.pressedOn(captionButtonOfHit(wParam))) return 0;
      break;
    case WM_NCLBUTTONUP: {
      const CaptionButton under = captionButtonOfHit(wParam);
      postCommand(tracker_.releasedOn(under, IsZoomed(window) != 0));
      if (under != CaptionButton::None) return 0;
      break;
    }
    case WM_NCMOUSELEAVE:
      tracker_.pointerLeft();
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // Frame thickness depends on the DPI, so the margin is worked out again after the move to
      // the suggested rectangle.
      updateFrameMargins();
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTheme();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    static const auto scaling =
        systemFunction<EnableNonClientDpiScalingFn>(L"user32.dll", "EnableNonClientDpiScaling");
    if (scaling) scaling(window);
    // Set this early because the messages that follow during creation already use `window_`.
    self->window_ = window;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object is attached
  // yet.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->routeMessage(window, message, wParam, lParam);
}

LRESULT CALLBACK Win32Window::contentProcedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<Win32Window*>(data);
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, &Win32Window::contentProcedure, id);
  } else if (message == WM_NCHITTEST && self->window_) {
    // Where the top-level window sees caption or a button, the view lets the hit through.
    const POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // HTTRANSPARENT makes the system ask the window beneath on the same thread, here the parent,
    // whose own hit test then gives the caption or button code.
    if (self->hitTestCaption(screen) != HTCLIENT) return HTTRANSPARENT;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace mirelvoss::host::win32
