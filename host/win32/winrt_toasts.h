#pragma once
// Toasts through the desktop's toast system, under the program's application identity. The
// runtime's functions are looked up when first needed, so a system without them refuses
// toasts instead of failing to start the program.

#include <string>

#include "host/common/toasts.h"

namespace mirelvoss::host::win32 {

inline constexpr wchar_t kApplicationIdentity[] = L"Corbantel.Mirelvoss";

// "0x%08X" of the code, a space and the system's message for it.
std::string systemErrorText(long code);

// Runs on the window thread, a single-threaded COM apartment.
class WinRtToasts : public ToastPort {
 public:
  void show(const std::u16string& xml, const std::u16string& tag, const std::u16string& group,
            bool quiet, Shown done) override;
  bool remove(const std::u16string& tag, const std::u16string& group) override;
  bool removeGroup(const std::u16string& group) override;
  std::vector<std::string> history() override;
};

}  // namespace mirelvoss::host::win32
