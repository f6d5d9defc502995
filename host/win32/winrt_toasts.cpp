/*
 * Shows, removes and lists toasts by calling the runtime's COM interfaces directly. Showing turns
 * XML text into a document, the document into a toast with tag and group, and hands that to a
 * notifier for the application identity; removing and listing go through the history object.
 * Classes are reached through the ToastClasses callbacks and strings through functions looked up
 * in combase.dll, so completeness of those functions is checked before either is used. Failures
 * travel as HRESULT and end as an error text, false or a shorter list, while Ref and Text free
 * what was taken on each way out.
 */
#include "host/win32/winrt_toasts.h"

#include <utility>

#include "host/common/text.h"
#include "host/win32/utilities.h"
#include "host/win32/winrt_toast_interfaces.h"

namespace mirelvoss::host::win32 {

namespace {

using namespace winrt;

// Each pointer type has to match the exported function exactly, since the lookup goes by name and
// the compiler cannot compare the two.
struct Runtime {
  using ActivateInstance = HRESULT(WINAPI*)(HSTRING, IInspectable**);
  using GetActivationFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using CreateString = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
  using DeleteString = HRESULT(WINAPI*)(HSTRING);
  using RawBuffer = LPCWSTR(WINAPI*)(HSTRING, UINT32*);

  ActivateInstance activateInstance =
      systemFunction<ActivateInstance>(L"combase.dll", "RoActivateInstance");
  GetActivationFactory getActivationFactory =
      systemFunction<GetActivationFactory>(L"combase.dll", "RoGetActivationFactory");
  CreateString createString = systemFunction<CreateString>(L"combase.dll", "WindowsCreateString");
  DeleteString deleteString = systemFunction<DeleteString>(L"combase.dll", "WindowsDeleteString");
  RawBuffer rawBuffer = systemFunction<RawBuffer>(L"combase.dll", "WindowsGetStringRawBuffer");

  // One missing function counts as no runtime at all, because the pointers are called elsewhere
  // without a check of their own.
  bool complete() const {
    return activateInstance && getActivationFactory && createString && deleteString && rawBuffer;
  }
  // The lookups run once, on the first call; later calls see the same result.
  static const Runtime& get() {
    static const Runtime runtime;
    return runtime;
  }
};

// The runtime's functions are missing: the toast system is not there.
constexpr HRESULT kNoRuntime = HRESULT(0x8007007F);  // the procedure was not found

// Owns one runtime string. A null HSTRING is the runtime's empty string, so zero-length text holds
// null and needs no deletion. Copying is barred because two owners would delete the same string.
class Text {
 public:
  explicit Text(std::wstring_view text) {
    const Runtime& r = Runtime::get();
    // The length is passed along, so the text needs no terminator.
    if (FAILED(r.createString(text.data(), UINT32(text.size()), &value_))) value_ = nullptr;
  }
  ~Text() {
    if (value_) Runtime::get().deleteString(value_);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  HSTRING get() const { return value_; }

 private:
  HSTRING value_ = nullptr;
};

// The raw buffer belongs to the HSTRING and lasts only as long as it does, hence the copy before
// converting. A null HSTRING gives length 0 and so an empty result.
std::string utf8Of(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* units = Runtime::get().rawBuffer(text, &length);
  if (!units) return {};
  return utf16ToUtf8(std::u16string(units, units + length));
}

// One reference to an interface, released when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  // Lets go of the held reference before a call writes a new pointer over it; otherwise the old
  // one would leak.
  T** put() {
    reset();
    return &pointer_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  void reset() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
  }
  // Success adds a reference that out then owns. The pointer must not be null, so callers first
  // check the call that filled it.
  template <class U>
  HRESULT as(const IID& iid, Ref<U>& out) const {
    return pointer_->QueryInterface(iid, out.putVoid());
  }

 private:
  T* pointer_ = nullptr;
};

// T has to be the interface that iid names, as the result is written through an untyped pointer.
// The system callbacks do not test the function pointers, so that happens here.
template <class T>
HRESULT factory(const ToastClasses& classes, const wchar_t* className, const IID& iid,
                Ref<T>& out) {
  if (!Runtime::get().complete()) return kNoRuntime;
  return classes.factory(className, iid, out.putVoid());
}

// The two statics references are released on return; the history object has its own reference and
// outlives them.
HRESULT openHistory(const ToastClasses& classes, Ref<IToastNotificationHistory>& out) {
  Ref<IToastNotificationManagerStatics> statics;
  HRESULT hr = factory(classes, L"Windows.UI.Notifications.ToastNotificationManager",
                       kToastNotificationManagerStaticsIid, statics);
  if (FAILED(hr)) return hr;
  Ref<IToastNotificationManagerStatics2> statics2;
  hr = statics.as(kToastNotificationManagerStatics2Iid, statics2);
  if (FAILED(hr)) return hr;
  return statics2->get_History(out.put());
}

HRESULT showToast(const ToastClasses& classes, const std::wstring& xml, const std::wstring& tag,
                  const std::wstring& group, bool quiet) {
  // The activation below goes straight to the callback rather than through factory, so it needs
  // this check itself.
  if (!Runtime::get().complete()) return kNoRuntime;
  Ref<IInspectable> document;
  {
    HRESULT hr = classes.activate(L"Windows.Data.Xml.Dom.XmlDocument", document.put());
    if (FAILED(hr)) return hr;
  }
  Ref<IXmlDocumentIO> io;
  // io and content are two interfaces of one object: XML loaded through the first is what the
  // toast gets through the second.
  HRESULT hr = document.as(kXmlDocumentIoIid, io);
  if (FAILED(hr)) return hr;
  Text xmlText(xml);
  if (FAILED(hr = io->LoadXml(xmlText.get()))) return hr;
  Ref<IXmlDocument> content;
  if (FAILED(hr = document.as(kXmlDocumentIid, content))) return hr;

  Ref<IToastNotificationFactory> toasts;
  hr = factory(classes, L"Windows.UI.Notifications.ToastNotification", kToastNotificationFactoryIid,
               toasts);
  if (FAILED(hr)) return hr;
  Ref<IToastNotification> toast;
  if (FAILED(hr = toasts->CreateToastNotification(content.get(), toast.put()))) return hr;
  Ref<IToastNotification2> details;
  if (FAILED(hr = toast.as(kToastNotification2Iid, details))) return hr;
  Text tagText(tag), groupText(group);
  // Tag and group go on before Show, as they are the keys by which remove and removeGroup find the
  // toast later.
  if (FAILED(hr = details->put_Tag(tagText.get()))) return hr;
  if (FAILED(hr = details->put_Group(groupText.get()))) return hr;
  // When quiet is false the setter is not called and hr keeps the success of put_Group.
  if (quiet && FAILED(hr = details->put_SuppressPopup(true))) return hr;

  Ref<IToastNotificationManagerStatics> manager;
  hr = factory(classes, L"Windows.UI.Notifications.ToastNotificationManager",
               kToastNotificationManagerStaticsIid, manager);
  if (FAILED(hr)) return hr;
  Ref<IToastNotifier> notifier;
  // The same identity is used for removal and history, which would otherwise look at another
  // application's toasts.
  Text identity(kApplicationIdentity);
  if (FAILED(hr = manager->CreateToastNotifierWithId(identity.get(), notifier.put()))) return hr;
  return notifier->Show(toast.get());
}

// The system's own classes, by name.
ToastClasses systemClasses() {
  // The name string lives until the call returns, which is as long as the runtime needs it.
  return {[](const wchar_t* name, IInspectable** instance) {
            Text text(name);
            return Runtime::get().activateInstance(text.get(), instance);
          },
          [](const wchar_t* name, REFIID iid, void** out) {
            Text text(name);
            return Runtime::get().getActivationFactory(text.get(), iid, out);
          }};
}

}  // namespace

WinRtToasts::WinRtToasts() : classes_(systemClasses()) {}

std::string systemErrorText(long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own memory, so the buffer's address
  // is passed, cast, and the memory is freed with LocalFree. An unknown code leaves the message
  // empty.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string message;
  if (buffer && length) message.assign(buffer, buffer + length);
  if (buffer) LocalFree(buffer);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  // As a long, 0x8007007F is -2147024769; the unsigned cast restores the value to be printed in
  // hex.
  return toastErrorText(std::uint32_t(code), utf16ToUtf8(message));
}

void WinRtToasts::show(const std::u16string& xml, const std::u16string& tag,
                       const std::u16string& group, bool quiet, Shown done) {
  const HRESULT hr = showToast(classes_, wide(xml), wide(tag), wide(group), quiet);
  // Runs before show returns, on the caller's thread; no value means success.
  done(SUCCEEDED(hr) ? std::nullopt : std::optional<std::string>(systemErrorText(hr)));
}

bool WinRtToasts::remove(const std::u16string& tag, const std::u16string& group) {
  Ref<IToastNotificationHistory> h;
  if (FAILED(openHistory(classes_, h))) return false;
  Text tagText(wide(tag)), groupText(wide(group)), identity(kApplicationIdentity);
  return SUCCEEDED(h->RemoveGroupedTagWithId(tagText.get(), groupText.get(), identity.get()));
}

bool WinRtToasts::removeGroup(const std::u16string& group) {
  Ref<IToastNotificationHistory> h;
  if (FAILED(openHistory(classes_, h))) return false;
  Text identity(kApplicationIdentity);
  // An empty group clears the identity's whole history.
  if (group.empty()) return SUCCEEDED(h->ClearWithId(identity.get()));
  Text groupText(wide(group));
  return SUCCEEDED(h->RemoveGroupWithId(groupText.get(), identity.get()));
}

std::vector<std::string> WinRtToasts::history() {
  std::vector<std::string> entries;
  Ref<IToastNotificationHistory> h;
  if (FAILED(openHistory(classes_, h))) return entries;
  Ref<IToastNotificationHistory2> h2;
  if (FAILED(h.as(kToastNotificationHistory2Iid, h2))) return entries;
  Ref<IToastNotificationVectorView> list;
  Text identity(kApplicationIdentity);
  if (FAILED(h2->GetHistoryWithId(identity.get(), list.put())) || !list.get()) return entries;
  UINT32 size = 0;
  if (FAILED(list->get_Size(&size))) return entries;
  for (UINT32 i = 0; i < size; ++i) {
    Ref<IToastNotification> toast;
    Ref<IToastNotification2> details;
    // Stops at the first entry that cannot be read and keeps those already collected.
    if (FAILED(list->GetAt(i, toast.put())) || FAILED(toast.as(kToastNotification2Iid, details))) {
      break;
    }
    // The getters hand over ownership, so both strings are deleted below even when only the group
    // was read. Group "chat" with tag "7" is listed as "chat/7".
    HSTRING tag = nullptr, group = nullptr;
    const bool read = SUCCEEDED(details->get_Group(&group)) && SUCCEEDED(details->get_Tag(&tag));
    if (read) entries.push_back(utf8Of(group) + "/" + utf8Of(tag));
    if (tag) Runtime::get().deleteString(tag);
    if (group) Runtime::get().deleteString(group);
    if (!read) break;
  }
  return entries;
}

}  // namespace mirelvoss::host::win32
