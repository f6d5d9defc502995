/*
 * Draws a fixed page with plain GDI calls and writes what reaches the engine to an optional log.
 * createView() hands `this` to the window, and viewProcedure() fetches it back from the window's
 * user data to report sizes and to forget the view when it goes. Frames are posted to the loop,
 * which repaints the view first and then runs the waiting callback once. Plug-ins enter through
 * registrarFor(), and run() looks among them for the deep-link one, so registration has to come
 * before run().
 */
#include "host/win32/stub_engine.h"

#include <cstdlib>

#include "host/common/text.h"
#include "host/win32/utilities.h"

namespace mirelvoss::host::win32 {

namespace {

constexpr wchar_t kViewClass[] = L"MirelvossStubView";
constexpr double kButtonWidth = 46;

void paintView(HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  HBRUSH page = CreateSolidBrush(RGB(246, 246, 248));
  HBRUSH bar = CreateSolidBrush(RGB(32, 96, 160));
  HBRUSH close = CreateSolidBrush(RGB(196, 43, 28));
  FillRect(dc, &client, page);
  const RECT title{0, 0, client.right, 32};
  FillRect(dc, &title, bar);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT text{12, 0, client.right, 32};
  DrawTextW(dc, L"Mirelvoss (stub engine)", -1, &text, DT_SINGLELINE | DT_VCENTER);
  const TitleBarLayout layout = stubTitleBar(client.right);
  const struct {
    CaptionRect rect;
    const wchar_t* glyph;
  } buttons[] = {
      {layout.minimize, L"\x2013"}, {layout.maximize, nullptr}, {layout.close, L"\x00d7"}};
  for (const auto& button : buttons) {
    RECT rect{LONG(button.rect.left), LONG(button.rect.top), LONG(button.rect.right),
              LONG(button.rect.bottom)};
    // Compares addresses, so the loop must go by reference; index 2 is the close button, and its
    // red must be filled in before its glyph is drawn over it.
    if (&button == &buttons[2]) FillRect(dc, &rect, close);
    if (button.glyph) {
      DrawTextW(dc, button.glyph, -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    } else {
      // A square outline: the fonts here may lack the maximize glyph.
      const LONG x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
      const RECT box{x - 5, y - 5, x + 5, y + 5};
      FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
  }
  SetTextColor(dc, RGB(40, 40, 40));
  RECT body{24, 56, client.right - 24, client.bottom};
  DrawTextW(dc, L"The application would draw here.", -1, &body, DT_WORDBREAK);
  DeleteObject(page);
  DeleteObject(bar);
  DeleteObject(close);
  EndPaint(window, &paint);
}

}  // namespace

// Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no engine in the user data,
// so every use of `self` is guarded. Painting needs no engine and works without it.
LRESULT CALLBACK StubEngine::viewProcedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<StubEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_PAINT) {
    paintView(window);
    return 0;
  }
  // LOWORD(lParam) is the client width in physical pixels: 1200 at 144 dpi gives 1200 * 96 / 144 =
  // 800 logical. GetDpiForWindow is looked up once, and where it is missing or answers 0, 96 dpi
  // is assumed and the width passes unchanged.
  if (message == WM_SIZE && self && self->viewSized_) {
    static const auto forWindow =
        systemFunction<UINT(WINAPI*)(HWND)>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = forWindow ? forWindow(window) : 0;
    self->viewSized_(LOWORD(lParam) * 96.0 / (dpi ? dpi : 96));
  }
  // The view may also die with its parent; clearing `view_` here keeps the destructor and later
  // frames from using a dead handle.
  if (message == WM_NCDESTROY && self) {
    self->view_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Lays the buttons out from the right edge, 46 wide each. A width of 800 puts close at 754 to 800,
// maximize at 708 to 754 and minimize at 662 to 708.
TitleBarLayout stubTitleBar(double width) {
  TitleBarLayout layout;
  layout.close = {width - kButtonWidth, 0, width, layout.height};
  layout.maximize = {width - 2 * kButtonWidth, 0, width - kButtonWidth, layout.height};
  layout.minimize = {width - 3 * kButtonWidth, 0, width - 2 * kButtonWidth, layout.height};
  return layout;
}

StubEngine::StubEngine(engine::Project project, engine::TaskRunner& loop)
    : project_(std::move(project)), loop_(loop), hub_(loop) {
  // Opened for appending, so earlier records stay. Without the variable, or when opening fails,
  // `events_` is null and record() does nothing.
  if (const wchar_t* path = _wgetenv(L"MIRELVOSS_STUB_EVENTS")) events_ = _wfopen(path, L"ab");
}

StubEngine::~StubEngine() {
  // Sends WM_NCDESTROY to viewProcedure() before returning, so it has to run while the members
  // still exist, and on the thread that made the view.
  if (view_) DestroyWindow(view_);
  if (events_) std::fclose(events_);
}

HWND StubEngine::createView(HWND parent) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &StubEngine::viewProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kViewClass;
  // A later registration of the same class fails harmlessly, and the class from the first one is
  // used. The view starts at zero size, so the host has to size it.
  RegisterClassW(&windowClass);
  view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                          GetModuleHandleW(nullptr), this);
  return view_;
}

void StubEngine::scheduleFrame() {
  loop_.post([this, weak = std::weak_ptr<int>(alive_)] {
    // The posted task can outlive the engine, so this test must precede any use of `this`. The
    // lock is dropped at once, so the engine must be destroyed on the loop's thread.
    if (!weak.lock()) return;
    if (view_) {
      InvalidateRect(view_, nullptr, TRUE);
      // Paints at once instead of waiting for the message queue, so the callback below runs after
      // the drawing.
      UpdateWindow(view_);
    }
    if (auto callback = std::move(nextFrame_)) {
      // Cleared before the call, so that a callback which sets a new one for the next frame does
      // not lose it.
      nextFrame_ = nullptr;
      callback();
    }
  });
}

bool StubEngine::run() {
  std::string started = "started";
  for (const auto& argument : project_.entryArguments) started += " " + argument;
  record(started);
  if (auto links = plugins_.find<engine::DeepLinks>(engine::kDeepLinksPlugin)) {
    links->listen([this](const std::string& link) { record("link " + link); });
  }
  return true;
}

engine::NamedPluginRegistrar StubEngine::registrarFor(const std::string& name) {
  registrarNames_.push_back(name);
  record("registrar " + name);
  return {plugins_, name};
}

void StubEngine::record(const std::string& line) {
  if (!events_) return;
  std::fputs((line + "\n").c_str(), events_);
  // Flushed per line, so that another process can read the record while this one runs.
  std::fflush(events_);
}

}  // namespace mirelvoss::host::win32
