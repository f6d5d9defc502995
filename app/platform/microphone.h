#pragma once
// Whether the application may use the microphone, asked before recording a voice message or
// starting call audio, so that a blocked microphone can be explained instead of failing
// silently. Nothing is shown to the user by asking.
//
//   switch (co_await microphone->request()) {   // throws when the platform cannot tell
//     case MicAccess::granted: record(); break;
//     case MicAccess::systemOff: offerSettings(); break;
//     case MicAccess::denied: explain(); break;
//   }

#include <QCoro/QCoroTask>

namespace mirelvoss {

// denied comes from recorders and call media that were refused the device; the desktop's
// own check gives only granted or systemOff.
enum class MicAccess { granted, denied, systemOff };

class Microphone {
 public:
  virtual ~Microphone() = default;
  // True unless the microphone is switched off.
  virtual QCoro::Task<bool> allowed() = 0;
  virtual QCoro::Task<MicAccess> request() = 0;
  // Opens the system's microphone settings; false when they could not be opened.
  virtual QCoro::Task<bool> openSettings() = 0;
};

// A platform without microphone switches: always granted, and no settings to open.
class OpenMicrophone final : public Microphone {
 public:
  QCoro::Task<bool> allowed() override { co_return true; }
  QCoro::Task<MicAccess> request() override { co_return MicAccess::granted; }
  QCoro::Task<bool> openSettings() override { co_return false; }
};

}  // namespace mirelvoss
