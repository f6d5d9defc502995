/*
 * Serves toast clicks through COM: a registered class object creates activators, and each
 * activator turns a click into an activation and pushes it into the shared queue. The push wakes
 * the window by a posted message, so the calling COM thread doesn't wait for the window thread.
 * Factory and activators hold the queue by reference, so it must outlive them all, including those
 * a client still holds after unregistering. Registration state lives in two variables of the
 * window thread: the cookie tells whether COM knows the class, the pointer holds this program's
 * own reference.
 */
#include "host/win32/toast_activator.h"

#include <atomic>
#include <new>
#include <utility>
#include <vector>

#include "host/win32/utilities.h"

namespace mirelvoss::host::win32 {

namespace {

// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}: the object may be called from any apartment.
constexpr IID kAgileObjectIid = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// A null string from the caller becomes an empty one.
std::u16string textOf(LPCWSTR text) {
  return text ? units(text) : std::u16string();
}

class Activator final : public INotificationActivationCallback {
 public:
  explicit Activator(ActivationQueue& queue) : queue_(queue) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kNotificationActivationCallbackIid) ||
        IsEqualIID(iid, kAgileObjectIid)) {
      *out = static_cast<INotificationActivationCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is atomic because calls may come from several threads. `left` is kept in a local
  // since no member may be read after `delete this`.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR invokedArgs,
                                     const NotificationInputItem* data, ULONG count) override {
    std::vector<std::pair<std::u16string, std::u16string>> items;
    // A null `data` yields no items, whatever `count` says. The strings are copied because the
    // caller's pointers are good only during the call.
    for (ULONG i = 0; data && i < count; ++i) {
      items.emplace_back(textOf(data[i].key), textOf(data[i].value));
    }
    // Built outside the queue's lock; the queue wakes the window after releasing it.
    queue_.push(makeActivation(textOf(invokedArgs), items));
    return S_OK;
  }

 private:
  ActivationQueue& queue_;
  std::atomic<ULONG> references_{1};
};

class ActivatorFactory final : public IClassFactory {
 public:
  explicit ActivatorFactory(ActivationQueue& queue) : queue_(queue) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory) ||
        IsEqualIID(iid, kAgileObjectIid)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Leaves `*out` null on every failure after the pointer check, as COM callers expect.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* activator = new (std::nothrow) Activator(queue_);
    if (!activator) return E_OUTOFMEMORY;
    const HRESULT answer = activator->QueryInterface(iid, out);
    // Drops the creation reference. After a successful query the count goes 1, 2, 1 and the caller
    // owns the object; after a refused interface it goes 1, 0 and the object is deleted here.
    activator->Release();
    return answer;
  }
  // Keeps no count, so client locks do not delay unregisterToastActivator().
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ActivationQueue& queue_;
  std::atomic<ULONG> references_{1};
};

// The window thread's registration; only that thread touches these.
DWORD registrationCookie = 0;
IClassFactory* registeredFactory = nullptr;

}  // namespace

IClassFactory* newToastActivatorFactory(ActivationQueue& queue) {
  return new (std::nothrow) ActivatorFactory(queue);
}

bool toastActivatorRegistered() {
  return registrationCookie != 0;
}

bool registerToastActivator(HWND window, UINT message, ActivationQueue& queue,
                            RegistryPort& registry, std::u16string_view programPath,
                            bool classObject) {
  // Runs on whichever thread pushes; PostMessageW may be called from any of them.
  queue.setTarget([window, message] { PostMessageW(window, message, 0, 0); });
  registerToastServer(registry, programPath);
  if (!classObject) return false;
  // A repeated call has by now refreshed the window and the command, but the existing class object
  // goes on pushing into the queue it was made with, so the same queue must be passed.
  if (registrationCookie != 0) return true;
  // A factory without a cookie is left over from a registration that failed; it is released before
  // a new one takes its place.
  if (registeredFactory) registeredFactory->Release();
  registeredFactory = newToastActivatorFactory(queue);
  if (!registeredFactory) return false;
  DWORD cookie = 0;
  // COM must be initialised on this thread. COM takes its own reference to the factory, and the
  // multiple-use flag lets one registration serve every later activation.
  const HRESULT registered = CoRegisterClassObject(
      kToastActivatorClsid, registeredFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(registered)) {
    logLine("toast clicks cannot reach this program (" + errorText(DWORD(registered)) + ")");
    return false;
  }
  registrationCookie = cookie;
  return true;
}

void unregisterToastActivator(ActivationQueue& queue) {
  if (registrationCookie != 0) {
    // Revoked before the factory is released, so that no new activators are requested through COM
    // while the rest is taken down.
    CoRevokeClassObject(registrationCookie);
    registrationCookie = 0;
  }
  if (registeredFactory) {
    registeredFactory->Release();
    registeredFactory = nullptr;
  }
  queue.clearTarget();
}

}  // namespace mirelvoss::host::win32
