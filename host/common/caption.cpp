/*
 * Classifies a pointer position against the reported title bar, and tracks hover and press so that
 * a click counts only when press and release fall on the same button. buttonOf narrows a hit to
 * the form CaptionTracker takes. The tracker updates a field before it runs the owner's callback,
 * so the callback reads the new value.
 */
#include "host/common/caption.h"

namespace mirelvoss::host {

const char* captionButtonName(CaptionButton button) {
  switch (button) {
    case CaptionButton::Minimize:
      return "minimize";
    case CaptionButton::Maximize:
      return "maximize";
    case CaptionButton::Close:
      return "close";
    case CaptionButton::None:
      break;
  }
  return nullptr;
}

CaptionButton buttonOf(CaptionHit hit) {
  switch (hit) {
    case CaptionHit::Minimize:
      return CaptionButton::Minimize;
    case CaptionHit::Maximize:
      return CaptionButton::Maximize;
    case CaptionHit::Close:
      return CaptionButton::Close;
    default:
      return CaptionButton::None;
  }
}

CaptionHit hitTestCaption(const TitleBarLayout& layout, double clientX, double clientY,
                          double scale, bool maximized, double topBandPixels) {
  const double inset = maximized ? 0 : 1;
  // The band is compared in physical pixels, before any scaling.
  if (!maximized && clientY < topBandPixels) return CaptionHit::TopBand;
  const double x = clientX / scale;
  // At scale 1.5, a physical y of 31 is (31 - 1) / 1.5 = 20 logical pixels while restored, and
  // about 20.67 while maximized.
  const double y = (clientY - inset) / scale;
  if (layout.close.contains(x, y)) return CaptionHit::Close;
  if (layout.maximize.contains(x, y)) return CaptionHit::Maximize;
  if (layout.minimize.contains(x, y)) return CaptionHit::Minimize;
  return y < layout.height ? CaptionHit::Caption : CaptionHit::Client;
}

ClientSize minimumClientSize(double scale, double titleBarHeight) {
  // Scale 1.5 with a 32-pixel bar gives 540 by 48 + 900 + 1 = 949. The bar height is rounded to
  // the nearest pixel, the other products are cut down.
  return ClientSize{static_cast<int>(360 * scale), static_cast<int>(titleBarHeight * scale + 0.5) +
                                                       static_cast<int>(600 * scale) + 1};
}

void CaptionTracker::setActive(bool active) {
  active_ = active;
  notify();
}

bool CaptionTracker::pointerMoved(CaptionButton under) {
  if (under != hovered_) {
    hovered_ = under;
    notify();
  }
  // The flag changes only when the caller reports the outcome, so a request that failed is asked
  // for again on the next move.
  return under != CaptionButton::None && !trackingLeave_;
}

bool CaptionTracker::pressedOn(CaptionButton under) {
  if (under == CaptionButton::None) return false;
  if (pressed_ != under) {
    pressed_ = under;
    notify();
  }
  return true;
}

CaptionCommand CaptionTracker::releasedOn(CaptionButton under, bool zoomed) {
  // Kept because the press is cleared before the comparison: a release anywhere ends the press,
  // even when it completes no click.
  const CaptionButton was = pressed_;
  if (pressed_ != CaptionButton::None) {
    pressed_ = CaptionButton::None;
    notify();
  }
  if (under == CaptionButton::None || under != was) return CaptionCommand::None;
  switch (under) {
    case CaptionButton::Minimize:
      return CaptionCommand::Minimize;
    case CaptionButton::Maximize:
      return zoomed ? CaptionCommand::Restore : CaptionCommand::Maximize;
    case CaptionButton::Close:
      return CaptionCommand::Close;
    case CaptionButton::None:
      break;
  }
  return CaptionCommand::None;
}

void CaptionTracker::pointerLeft() {
  // A leave notification is used up by its delivery, so the next move over a button must request a
  // new one.
  trackingLeave_ = false;
  if (hovered_ != CaptionButton::None) {
    hovered_ = CaptionButton::None;
    notify();
  }
  if (pressed_ != CaptionButton::None) {
    pressed_ = CaptionButton::None;
    notify();
  }
}

void CaptionTracker::sized(bool minimized) {
  if (minimized) return;
  hovered_ = CaptionButton::None;
  pressed_ = CaptionButton::None;
  notify();
}

}  // namespace mirelvoss::host
