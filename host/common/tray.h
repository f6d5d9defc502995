#pragma once
// The tray icon's state and rules, over a port that shows the icon on the platform: the
// application asks for it with its labels and unread dot; the icon comes back when the
// desktop's notification area restarts; a two-item menu opens the window or quits.

#include <string>

#include "engine/core/value.h"

namespace mirelvoss::host {

inline constexpr std::size_t kBalloonTitleUnits = 63;
inline constexpr std::size_t kBalloonTextUnits = 255;

// What the tray's click and menu ask of the window.
enum class TrayCommand { None = 0, Open = 0x5101, Quit = 0x5102 };

struct TrayLook {
  bool dot = false;
  bool rtl = false;
  // Already with their defaults: the program's name and "Quit" for empty labels.
  std::u16string openLabel;
  std::u16string quitLabel;
};

class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Adds the icon (with the dot when asked; the plain icon when the dot cannot be drawn).
  // False when the notification area refused it.
  virtual bool add(const TrayLook& look) = 0;
  // Refreshes an icon that is there; false when that failed.
  virtual bool modify(const TrayLook& look) = 0;
  virtual void remove() = 0;
  // Title and text already cut to their fields.
  virtual void balloon(const std::u16string& title, const std::u16string& text) = 0;
};

class TrayIcon {
 public:
  explicit TrayIcon(TrayPort& port) : port_(port) {}

  // Replaces the look and wants the icon; false when it could not be shown now.
  bool set(bool dot, std::u16string openLabel, std::u16string quitLabel, bool rtl);
  // A one-line balloon, only while the icon is there.
  void hint(std::u16string_view title, std::u16string_view text);
  void remove();
  bool update();
  // The notification area came back (after the desktop restarted): the icon is gone and
  // comes back when wanted.
  void areaRestarted();

  bool wanted() const { return wanted_; }
  bool present() const { return present_; }
  bool dot() const { return dot_; }
  TrayLook look() const;
  // {"wanted", "present", "dot", "openLabel", "quitLabel"}, the labels as last set.
  engine::Value stateMap() const;

 private:
  TrayPort& port_;
  bool wanted_ = false;
  bool present_ = false;
  bool dot_ = false;
  bool rtl_ = false;
  std::u16string openLabel_;
  std::u16string quitLabel_;
};

}  // namespace mirelvoss::host
