#pragma once
// Toast clicks: the desktop calls the activator's class object, on any thread, with the
// toast's arguments and the user's inputs. Each click is queued (host/common's
// `ActivationQueue`) and the window is told with a private message; the window thread hands
// the clicks to the application once it listens.

#include <objbase.h>
#include <windows.h>

#include <string>

#include "host/common/registration.h"
#include "host/common/toasts.h"

namespace mirelvoss::host::win32 {

inline constexpr UINT kToastActivationMessage = WM_APP + 0x52;

// {CE1E9F60-BDF9-4AC2-813D-5CCEC64F67C4}
inline constexpr CLSID kToastActivatorClsid = {
    0xCE1E9F60, 0xBDF9, 0x4AC2, {0x81, 0x3D, 0x5C, 0xCE, 0xC6, 0x4F, 0x67, 0xC4}};
// {53E31837-6600-4A81-9395-75CFFE746F94}
inline constexpr IID kNotificationActivationCallbackIid = {
    0x53E31837, 0x6600, 0x4A81, {0x93, 0x95, 0x75, 0xCF, 0xFE, 0x74, 0x6F, 0x94}};

// One user input of a click: its id and the value typed or chosen.
struct NotificationInputItem {
  LPCWSTR key;
  LPCWSTR value;
};

// The interface the desktop calls on a toast click, as its documentation lays it out.
struct INotificationActivationCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appUserModelId, LPCWSTR invokedArgs,
                                             const NotificationInputItem* data, ULONG count) = 0;
};

// A new class object (one reference, the caller's) whose activators push into `queue`.
IClassFactory* newToastActivatorFactory(ActivationQueue& queue);

// Points the queue's wake-up at `message` posted to `window`, writes the local server's
// command under the current user, and registers the class object for this process (once)
// unless `classObject` is false. False when the class object could not be registered;
// clicks are then not received.
bool registerToastActivator(HWND window, UINT message, ActivationQueue& queue,
                            RegistryPort& registry, std::u16string_view programPath,
                            bool classObject = true);
// Whether the class object is registered now.
bool toastActivatorRegistered();
// Revokes the class object and forgets the window; later clicks stay queued.
void unregisterToastActivator(ActivationQueue& queue);

}  // namespace mirelvoss::host::win32
