/*
 * Keeps what the application wants apart from what the desktop shows, and brings the two together
 * in `update`. `set` stores the look and marks the icon wanted; if adding it fails, it stays
 * wanted, so `areaRestarted` can try again with the stored look.
 */
#include "host/common/tray.h"

#include "host/common/instance.h"
#include "host/common/text.h"

namespace mirelvoss::host {

bool TrayIcon::set(bool dot, std::u16string openLabel, std::u16string quitLabel, bool rtl) {
  rtl_ = rtl;
  dot_ = dot;
  openLabel_ = std::move(openLabel);
  quitLabel_ = std::move(quitLabel);
  wanted_ = true;
  return update();
}

void TrayIcon::hint(std::u16string_view title, std::u16string_view text) {
  if (!present_) return;
  port_.balloon(cutUnits(title, kBalloonTitleUnits), cutUnits(text, kBalloonTextUnits));
}

void TrayIcon::remove() {
  wanted_ = false;
  if (present_) {
    port_.remove();
    present_ = false;
  }
}

bool TrayIcon::update() {
  const TrayLook current = look();
  if (present_) {
    if (port_.modify(current)) return true;
    // An icon that cannot be refreshed is taken as gone and added anew below.
    present_ = false;
  }
  if (!port_.add(current)) return false;
  present_ = true;
  return true;
}

void TrayIcon::areaRestarted() {
  // Cleared first so that `update` adds the icon instead of modifying one that no longer exists.
  present_ = false;
  if (wanted_) update();
}

TrayLook TrayIcon::look() const {
  return TrayLook{dot_, rtl_, openLabel_.empty() ? ascii16(kProgramName) : openLabel_,
                  quitLabel_.empty() ? std::u16string(u"Quit") : quitLabel_};
}

engine::Value TrayIcon::stateMap() const {
  return engine::ValueMap{{"wanted", wanted_},
                          {"present", present_},
                          {"dot", dot_},
                          {"openLabel", utf16ToUtf8(openLabel_)},
                          {"quitLabel", utf16ToUtf8(quitLabel_)}};
}

}  // namespace mirelvoss::host
