#pragma once
// The blocking microphone dialogs of a call, shown by the call layer over whatever is on
// screen: the call's microphone was refused ("OK" closes), or the system's microphone switch
// is off (its settings can be opened from the dialog). Key "mic-dialog"; its buttons
// "mic-dialog-settings" and "mic-dialog-ok".
//
//   showMicDialog(layer, CallDialog::micSystemOff, [mic] { detached(mic->openSettings(), log); });

#include <functional>

#include "app/core/call/call_view.h"
#include "app/features/common/bottom_sheet.h"

namespace mirelvoss {

class MicDialog : public ModalLayer {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kIcon = 40;

  // openSettings: what "open the microphone settings" runs (micSystemOff only).
  MicDialog(QWidget* context, CallDialog dialog, std::function<void()> openSettings);

 protected:
  void placePanel() override;
};

MicDialog* showMicDialog(QWidget* context, CallDialog dialog, std::function<void()> openSettings);

}  // namespace mirelvoss
