#pragma once
// The tray icon in the taskbar's notification area: added with version 4 callbacks, the
// unread dot drawn on the program's icon once and reused, a one-line balloon, and the
// open / quit menu. The rules (when to add, modify or re-add) are host/common's `TrayIcon`.

#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include <optional>

#include "host/common/tray.h"

namespace mirelvoss::host::win32 {

inline constexpr UINT kTrayCallbackMessage = WM_APP + 0x51;
inline constexpr UINT kTrayIconId = 1;
inline constexpr int kProgramIconResource = 101;

// The base icon with the unread dot in its top-right corner (host/common's raster), as a
// new icon; null when the base has no colour bitmap or drawing fails.
HICON makeBadgeIcon(HICON base);

class Win32Tray : public TrayPort {
 public:
  explicit Win32Tray(HWND window);
  ~Win32Tray() override;

  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  bool add(const TrayLook& look) override;
  bool modify(const TrayLook& look) override;
  void remove() override;
  void balloon(const std::u16string& title, const std::u16string& text) override;

  // Broadcast by the desktop after its taskbar (re)started; 0 when it could not be named.
  UINT taskbarCreatedMessage() const { return taskbarCreated_; }
  // The icon's callback message: the command a click or the menu chose (None when the menu
  // was dismissed or the event means nothing here); nullopt for any other message.
  std::optional<TrayCommand> handleCallback(UINT message, WPARAM wParam, LPARAM lParam);

  // How often the icon was added, and the icon shown last, for looking from tests.
  int adds() const { return adds_; }
  HICON shownIcon() const { return shown_; }

 private:
  NOTIFYICONDATAW data(UINT flags) const;
  HICON iconFor(bool dot);
  TrayCommand showMenu(int x, int y);

  HWND window_;
  UINT taskbarCreated_;
  TrayLook look_;
  HICON base_ = nullptr;
  bool baseShared_ = false;
  HICON badge_ = nullptr;
  HICON shown_ = nullptr;
  bool present_ = false;
  int adds_ = 0;
};

}  // namespace mirelvoss::host::win32
