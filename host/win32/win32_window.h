#pragma once
// The host's top-level window without a system caption. The application draws its own title
// bar and reports where its buttons are; this window makes the system treat those areas as
// the caption and its buttons, keeps the system's resize borders, shadow and rounded
// corners, follows the system's light or dark mode unless told otherwise, and hosts one child
// window (the engine's view) that fills the client area.

#include <windows.h>

#include <string>

#include "host/common/caption.h"

namespace mirelvoss::host::win32 {

struct WindowPoint {
  int x = 0, y = 0;
};
struct WindowSize {
  int width = 0, height = 0;
};

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window (hidden) with the origin and size in logical pixels, scaled for the
  // monitor nearest to the origin; returns `onCreate`, or false when creation fails.
  bool openWindow(const std::wstring& title, WindowPoint origin, WindowSize size);
  // `onTeardown`, then the window goes; the class goes with the last window object.
  void teardown();
  // Makes the child fill the client area, below the frame's top row while restored.
  void adoptContent(HWND content);
  RECT contentArea() const;
  HWND windowHandle() const { return window_; }

  void setQuitWhenDestroyed(bool quit) { quitWhenDestroyed_ = quit; }
  void setTitleBarLayout(const TitleBarLayout& layout) { layout_ = layout; }
  const TitleBarLayout& titleBarLayout() const { return layout_; }
  void setDarkOverride(bool dark);

  bool isMaximized() const;
  // Shows the window normally; whether it was visible before.
  bool showNormal();
  void postMinimize();
  void postToggleMaximize();
  void postClose();

  // The hit-test code at a point in screen coordinates.
  LRESULT hitTestCaption(POINT screen);
  void applyTheme();
  void updateFrameMargins();
  void resizeContent();

  const CaptionTracker& frame() const { return tracker_; }
  // Logical to physical pixels for the window's DPI.
  double scale() const;

 protected:
  virtual LRESULT routeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool onCreate() { return true; }
  virtual void onTeardown() {}
  // Active, hovered or pressed changed, the size changed, or the window was (de)activated.
  virtual void onFrameStateChanged() {}

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK contentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR id, DWORD_PTR data);

  UINT dpi() const;
  RECT adjustedRect(RECT client) const;
  LRESULT calcClientArea(WPARAM wParam, LPARAM lParam);
  void minimumTrackSize(MINMAXINFO* info);
  void postCommand(CaptionCommand command);
  void paintTopRow();

  bool quitWhenDestroyed_ = false;
  TitleBarLayout layout_;
  int darkOverride_ = -1;
  CaptionTracker tracker_;
  int lastTopMargin_ = -1;
  HWND window_ = nullptr;
  HWND content_ = nullptr;
  bool tearingDown_ = false;
};

// The code a non-client mouse message's hit test names: the three buttons, or none.
CaptionButton captionButtonOfHit(WPARAM hit);

}  // namespace mirelvoss::host::win32
