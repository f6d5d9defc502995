/*
 * Keeps one notification-area icon, identified by its window and a fixed id, and turns the shell's
 * callbacks into commands. add() and modify() store the look, choose the plain or dotted icon and
 * send it to the shell; showMenu() later takes its labels and direction from that stored look. The
 * two icons are made on first need and kept until destruction. add() also selects version 4 of the
 * shell's protocol, and handleCallback() decodes messages in that layout, so the two must change
 * together.
 */
#include "host/win32/tray_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/common/badge.h"
#include "host/win32/utilities.h"

namespace mirelvoss::host::win32 {

namespace {

// Every call carries the whole current layout of the notification data.
static_assert(sizeof(NOTIFYICONDATAW) == 976);

// `units` is the whole field with its terminator and must be at least 1, or the subtraction wraps.
// A field of 64 takes at most 63 units; longer text is cut.
void copyField(wchar_t* field, std::size_t units, std::u16string_view text) {
  const std::size_t n = std::min(text.size(), units - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = L'\0';
}

BITMAPINFO topDown32(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height means the first row in memory is the top one. Rows of 32-bit pixels need no
  // padding, so width times height values fill the bitmap exactly.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// All H rows of a bitmap as top-down ARGB, or nothing.
std::optional<std::vector<Argb>> readPixels(HDC dc, HBITMAP bitmap, int width, int height) {
  std::vector<Argb> pixels(std::size_t(width) * std::size_t(height));
  BITMAPINFO info = topDown32(width, height);
  // The result is the number of rows copied; fewer than asked for counts as failure, so no
  // half-filled image is passed on.
  if (GetDIBits(dc, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS) < height) {
    return std::nullopt;
  }
  return pixels;
}

// Builds an icon from pixels that carry their own alpha. CreateIconIndirect copies both bitmaps,
// so they are deleted here whether or not it succeeds.
HICON iconOfPixels(HDC dc, const std::vector<Argb>& pixels, int width, int height) {
  BITMAPINFO info = topDown32(width, height);
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  std::memcpy(bits, pixels.data(), pixels.size() * sizeof(Argb));
  GdiFlush();
  // Rows of a monochrome bitmap are padded to 16 bits; all zero lets the colour's alpha rule.
  const std::size_t stride = (std::size_t(width) + 15) / 16 * 2;
  // For a width of 20 the stride is (20 + 15) / 16 * 2 = 4 bytes, for 16 it is 2.
  std::vector<BYTE> zeros(stride * std::size_t(height), 0);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, zeros.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO made{TRUE, 0, 0, mask, colour};
    icon = CreateIconIndirect(&made);
    DeleteObject(mask);
  }
  DeleteObject(colour);
  return icon;
}

}  // namespace

// Returns a new icon that the caller must destroy, and leaves `base` as it was. Null comes back
// for a null or monochrome base, or when any step fails.
HICON makeBadgeIcon(HICON base) {
  ICONINFO info{};
  if (!base || !GetIconInfo(base, &info)) return nullptr;
  HICON badge = nullptr;
  BITMAP colour{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof colour, &colour) && colour.bmWidth > 0 &&
      colour.bmHeight > 0) {
    const int width = colour.bmWidth, height = colour.bmHeight;
    HDC screen = GetDC(nullptr);
    if (auto pixels = readPixels(screen, info.hbmColor, width, height)) {
      // Older icons keep transparency only in the mask and have zero in every alpha byte. Since
      // the new icon's mask is all zero, their alpha must be filled in from the old mask first.
      const bool anyAlpha =
          std::any_of(pixels->begin(), pixels->end(), [](Argb p) { return (p >> 24) != 0; });
      if (!anyAlpha && info.hbmMask) {
        if (auto mask = readPixels(screen, info.hbmMask, width, height)) {
          alphaFromMask(*pixels, *mask);
        }
      }
      if (drawBadge(*pixels, width, height)) badge = iconOfPixels(screen, *pixels, width, height);
    }
    ReleaseDC(nullptr, screen);
  }
  // GetIconInfo hands out copies of the bitmaps, which belong to this function on every path.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return badge;
}

Win32Tray::Win32Tray(HWND window)
    : window_(window), taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {}

Win32Tray::~Win32Tray() {
  // The shell's icon goes first, so that it no longer shows a handle destroyed below. A shared
  // system icon must not be destroyed.
  remove();
  if (badge_) DestroyIcon(badge_);
  if (base_ && !baseShared_) DestroyIcon(base_);
}

NOTIFYICONDATAW Win32Tray::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window_;
  d.uID = kTrayIconId;
  d.uFlags = flags;
  return d;
}

// The returned handle stays owned by this object. If the badge cannot be made, the plain icon
// stands in and the next dotted request tries again.
HICON Win32Tray::iconFor(bool dot) {
  if (!base_) {
    const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    base_ = static_cast<HICON>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON, cx, cy, 0));
    if (!base_) {
      // A program built without its artwork shows the system's application icon.
      base_ = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(32512 /* IDI_APPLICATION */),
                                            IMAGE_ICON, cx, cy, LR_SHARED));
      baseShared_ = true;
    }
  }
  if (!dot) return base_;
  if (!badge_) badge_ = makeBadgeIcon(base_);
  return badge_ ? badge_ : base_;
}

// Doesn't look at `present_`, so it can be called again after the taskbar was recreated and lost
// its icons. `adds_` counts attempts, failed ones included.
bool Win32Tray::add(const TrayLook& look) {
  look_ = look;
  // Under version 4 the standard tooltip appears only when NIF_SHOWTIP is given.
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  d.uCallbackMessage = kTrayCallbackMessage;
  d.hIcon = iconFor(look.dot);
  copyField(d.szTip, std::size(d.szTip), u"Mirelvoss");
  ++adds_;
  if (!Shell_NotifyIconW(NIM_ADD, &d)) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  // The version can be set only on an icon that exists, hence after NIM_ADD.
  Shell_NotifyIconW(NIM_SETVERSION, &d);
  shown_ = d.hIcon;
  present_ = true;
  return true;
}

bool Win32Tray::modify(const TrayLook& look) {
  look_ = look;
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  d.uCallbackMessage = kTrayCallbackMessage;
  d.hIcon = iconFor(look.dot);
  copyField(d.szTip, std::size(d.szTip), u"Mirelvoss");
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return false;
  shown_ = d.hIcon;
  return true;
}

void Win32Tray::remove() {
  if (!present_) return;
  NOTIFYICONDATAW d = data(0);
  Shell_NotifyIconW(NIM_DELETE, &d);
  present_ = false;
  shown_ = nullptr;
}

// Only NIF_INFO is set, so icon and tooltip stay as they are. The icon must already be added;
// otherwise the shell refuses the call and nothing is shown.
void Win32Tray::balloon(const std::u16string& title, const std::u16string& text) {
  NOTIFYICONDATAW d = data(NIF_INFO);
  copyField(d.szInfoTitle, std::size(d.szInfoTitle), title);
  copyField(d.szInfo, std::size(d.szInfo), text);
  d.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND | NIIF_RESPECT_QUIET_TIME;
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

std::optional<TrayCommand> Win32Tray::handleCallback(UINT message, WPARAM wParam, LPARAM lParam) {
  // nullopt means the message is not the tray's, while None means it was but asks for nothing, as
  // with mouse moves.
  if (message != kTrayCallbackMessage) return std::nullopt;
  switch (LOWORD(lParam)) {
    case WM_CONTEXTMENU:
      // The macros keep the sign, which matters on a monitor left of the primary one: a low word
      // of 0xFF38 is x = -200, not 65336.
      return showMenu(GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam));
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return TrayCommand::Open;
    default:
      return TrayCommand::None;
  }
}

TrayCommand Win32Tray::showMenu(int x, int y) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return TrayCommand::None;
  const std::wstring open = wide(look_.openLabel), quit = wide(look_.quitLabel);
  AppendMenuW(menu, MF_STRING, UINT_PTR(TrayCommand::Open), open.c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, UINT_PTR(TrayCommand::Quit), quit.c_str());
  SetMenuDefaultItem(menu, UINT(TrayCommand::Open), FALSE);
  // Without the foreground the menu would not close when the user clicks elsewhere. The empty
  // message posted after tracking completes this known procedure by forcing a task switch.
  SetForegroundWindow(window_);
  UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON;
  flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  if (look_.rtl) flags |= TPM_LAYOUTRTL;
  // Returns the chosen item's id, or 0 when the menu is dismissed, so the ids of Open and Quit
  // must not be 0. Window messages are still handled while it waits.
  const int chosen = TrackPopupMenuEx(menu, flags, x, y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen == int(TrayCommand::Open)) return TrayCommand::Open;
  if (chosen == int(TrayCommand::Quit)) return TrayCommand::Quit;
  return TrayCommand::None;
}

}  // namespace mirelvoss::host::win32
