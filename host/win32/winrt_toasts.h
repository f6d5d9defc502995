#pragma once
// Toasts through the desktop's toast system, under the program's application identity. The
// runtime's functions are looked up when first needed, so a system without them refuses
// toasts instead of failing to start the program.

#include <functional>
#include <string>

#include <inspectable.h>

#include "host/common/toasts.h"

namespace mirelvoss::host::win32 {

inline constexpr wchar_t kApplicationIdentity[] = L"Corbantel.Mirelvoss";

// "0x%08X" of the code, a space and the system's message for it.
std::string systemErrorText(long code);

// How the runtime's classes are reached by name: an instance of a class, and the factory of
// a class with one of its interfaces. The system's functions unless a test gives its own.
struct ToastClasses {
  std::function<HRESULT(const wchar_t* name, IInspectable** instance)> activate;
  std::function<HRESULT(const wchar_t* name, REFIID iid, void** factory)> factory;
};

// Runs on the window thread, a single-threaded COM apartment.
class WinRtToasts : public ToastPort {
 public:
  WinRtToasts();
  explicit WinRtToasts(ToastClasses classes) : classes_(std::move(classes)) {}

  void show(const std::u16string& xml, const std::u16string& tag, const std::u16string& group,
            bool quiet, Shown done) override;
  bool remove(const std::u16string& tag, const std::u16string& group) override;
  bool removeGroup(const std::u16string& group) override;
  std::vector<std::string> history() override;

 private:
  ToastClasses classes_;
};

}  // namespace mirelvoss::host::win32
