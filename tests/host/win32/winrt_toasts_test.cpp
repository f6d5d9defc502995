// The toasts' calls into the desktop's runtime, in order, against stand-ins of its classes
// that write down what the host asks: wine has no toast system, and registering runtime
// classes in its prefix is not possible, so the classes are given to the host here.
#include "host/win32/winrt_toasts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "host/win32/utilities.h"
#include "host/win32/winrt_toast_interfaces.h"

namespace mirelvoss::host::win32 {
namespace {

using namespace winrt;

// Reads a runtime string without taking it over: the buffer belongs to the handle and is copied
// out. A null handle is the runtime's empty string and gives an empty text.
std::string textOf(HSTRING text) {
  using RawBuffer = LPCWSTR(WINAPI*)(HSTRING, UINT32*);
  static const auto raw = systemFunction<RawBuffer>(L"combase.dll", "WindowsGetStringRawBuffer");
  UINT32 length = 0;
  const wchar_t* units = text ? raw(text, &length) : nullptr;
  return units ? std::string(units, units + length) : std::string();  // the tests' texts are ASCII
}

// The handle belongs to the caller, which the getters below pass on to whoever asked. An empty
// text yields a null handle, matching what textOf accepts.
HSTRING makeText(const std::string& text) {
  using CreateString = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
  static const auto create = systemFunction<CreateString>(L"combase.dll", "WindowsCreateString");
  const std::wstring units(text.begin(), text.end());
  HSTRING made = nullptr;
  create(units.c_str(), UINT32(units.size()), &made);
  return made;
}

using Calls = std::vector<std::string>;

// IInspectable's documented id (the import library does not carry it).
constexpr IID kInspectableIid = {
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};

// One object of a stand-in class: reference counted, answering for its interfaces.
template <class... Interfaces>
class Fake : public Interfaces... {
 public:
  explicit Fake(Calls& calls) : calls_(calls) {}
  virtual ~Fake() = default;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is kept in a local because the object may be gone by the return. Deleting through
  // this class relies on the virtual destructor to reach the derived members.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // A found interface is handed out with a reference of its own, while find itself counts nothing.
  // For an unknown id the out pointer is left null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = find(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  // The interface for an id; the first interface stands for IUnknown and IInspectable.
  virtual void* find(REFIID iid) {
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    // With several interfaces there are several IUnknown bases, so a direct cast would be
    // ambiguous. Going through the first one also gives the same pointer each time, as COM's
    // identity rule asks.
    if (iid == IID_IUnknown || iid == kInspectableIid) return static_cast<First*>(this);
    return nullptr;
  }

  Calls& calls_;

 private:
  // An object starts with the reference of its creator. Where a method returns a new object
  // through an out pointer, that reference passes to the caller and no AddRef is needed.
  std::atomic<ULONG> references_{1};
};

// A document that only notes the text it is asked to load and accepts it without parsing, so
// malformed XML would not be noticed here.
class FakeDocument : public Fake<IXmlDocumentIO, IXmlDocument> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
    calls_.push_back("load " + textOf(xml));
    return S_OK;
  }

 protected:
  // Each interface sits at its own address inside the object, and the void pointer loses the type,
  // so the cast must name exactly the interface that was asked for.
  void* find(REFIID iid) override {
    if (iid == kXmlDocumentIoIid) return static_cast<IXmlDocumentIO*>(this);
    if (iid == kXmlDocumentIid) return static_cast<IXmlDocument*>(this);
    return Fake::find(iid);
  }
};

// A toast from the factory starts with an empty tag and group and gets them through the setters;
// one from the history list is built with both and read through the getters.
class FakeToast : public Fake<IToastNotification2, IToastNotification> {
 public:
  FakeToast(Calls& calls, std::string tag = {}, std::string group = {})
      : Fake(calls), tag_(std::move(tag)), group_(std::move(group)) {}
  HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) override {
    // The assignment inside the expression stores the tag for get_Tag and logs the same text.
    calls_.push_back("tag " + (tag_ = textOf(value)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Tag(HSTRING* value) override {
    *value = makeText(tag_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Group(HSTRING value) override {
    calls_.push_back("group " + (group_ = textOf(value)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Group(HSTRING* value) override {
    *value = makeText(group_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SuppressPopup(boolean value) override {
    calls_.push_back(value ? "quiet" : "not quiet");
    return S_OK;
  }

 protected:
  // The factory and the list hand this object out as IToastNotification; the tag, group and popup
  // calls need a query for the second interface first.
  void* find(REFIID iid) override {
    if (iid == kToastNotification2Iid) return static_cast<IToastNotification2*>(this);
    return Fake::find(iid);
  }

 private:
  std::string tag_, group_;
};

class FakeToastFactory : public Fake<IToastNotificationFactory> {
 public:
  using Fake::Fake;
  // The document is not looked at: its text is already in the log from LoadXml, just before this
  // entry.
  HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument*,
                                                    IToastNotification** value) override {
    calls_.push_back("create");
    *value = static_cast<IToastNotification*>(new FakeToast(calls_));
    return S_OK;
  }

 protected:
  void* find(REFIID iid) override {
    if (iid == kToastNotificationFactoryIid) return static_cast<IToastNotificationFactory*>(this);
    return Fake::find(iid);
  }
};

class FakeNotifier : public Fake<IToastNotifier> {
 public:
  using Fake::Fake;
  // The toast is not recorded either. The entries before this one tell which it was, since the
  // host works on one toast at a time.
  HRESULT STDMETHODCALLTYPE Show(IToastNotification*) override {
    calls_.push_back("show");
    return S_OK;
  }
};

class FakeHistoryList : public Fake<IToastNotificationVectorView> {
 public:
  using Fake::Fake;
  // Makes a fresh toast for each call and gives it to the caller. Index 1 yields the tag "tag1" in
  // the group "chat-1".
  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IToastNotification** item) override {
    *item = static_cast<IToastNotification*>(
        new FakeToast(calls_, "tag" + std::to_string(index), "chat-" + std::to_string(index)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
    *size = 2;
    return S_OK;
  }
};

// The removal calls come in two kinds: those that name the application are logged with what they
// were given, and those that do not are logged as unexpected and fail.
class FakeHistory : public Fake<IToastNotificationHistory, IToastNotificationHistory2> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING) override { return record("RemoveGroup"); }
  HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING id) override {
    calls_.push_back("remove group " + textOf(group) + " of " + textOf(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group,
                                                   HSTRING id) override {
    calls_.push_back("remove " + textOf(group) + "/" + textOf(tag) + " of " + textOf(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING, HSTRING) override {
    return record("RemoveGroupedTag");
  }
  HRESULT STDMETHODCALLTYPE Remove(HSTRING) override { return record("Remove"); }
  HRESULT STDMETHODCALLTYPE Clear() override { return record("Clear"); }
  HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING id) override {
    calls_.push_back("clear of " + textOf(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHistory(IToastNotificationVectorView**) override {
    return record("GetHistory");
  }
  HRESULT STDMETHODCALLTYPE GetHistoryWithId(HSTRING id,
                                             IToastNotificationVectorView** value) override {
    calls_.push_back("history of " + textOf(id));
    *value = new FakeHistoryList(calls_);
    return S_OK;
  }

 protected:
  void* find(REFIID iid) override {
    if (iid == kToastNotificationHistoryIid) return static_cast<IToastNotificationHistory*>(this);
    if (iid == kToastNotificationHistory2Iid) {
      return static_cast<IToastNotificationHistory2*>(this);
    }
    return Fake::find(iid);
  }

 private:
  // A call without the application's identity, which the host never makes.
  HRESULT record(const char* name) {
    // The entry alone is enough to fail a test that compares the whole log, even if the host
    // ignores the error code.
    calls_.push_back(std::string("unexpected ") + name);
    return E_NOTIMPL;
  }
};

class FakeManager
    : public Fake<IToastNotificationManagerStatics, IToastNotificationManagerStatics2> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier**) override {
    calls_.push_back("unexpected CreateToastNotifier");
    return E_NOTIMPL;
  }
  // The notifier's creation is logged with the identity, because the later show call carries none.
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** value) override {
    calls_.push_back("notifier of " + textOf(id));
    *value = new FakeNotifier(calls_);
    return S_OK;
  }
  // Hands out the first history interface. The calls that take an identity are on the second one,
  // so the host has to query for it.
  HRESULT STDMETHODCALLTYPE get_History(IToastNotificationHistory** value) override {
    *value = static_cast<IToastNotificationHistory*>(new FakeHistory(calls_));
    return S_OK;
  }

 protected:
  void* find(REFIID iid) override {
    if (iid == kToastNotificationManagerStaticsIid) {
      return static_cast<IToastNotificationManagerStatics*>(this);
    }
    if (iid == kToastNotificationManagerStatics2Iid) {
      return static_cast<IToastNotificationManagerStatics2*>(this);
    }
    return Fake::find(iid);
  }
};

// The stand-in classes by their runtime names.
ToastClasses fakeClasses(Calls& calls) {
  // Gives the host two ways in: one creates an object by class name, the other fetches a class's
  // factory or statics by name and interface id. Both keep a reference to the log.
  return {[&calls](const wchar_t* name, IInspectable** instance) -> HRESULT {
            // Any other name fails, so a misspelt class name shows up as a toast that was not
            // shown.
            if (std::wstring(name) != L"Windows.Data.Xml.Dom.XmlDocument") return E_FAIL;
            *instance = static_cast<IXmlDocumentIO*>(new FakeDocument(calls));
            return S_OK;
          },
          [&calls](const wchar_t* name, REFIID iid, void** out) -> HRESULT {
            const std::wstring cls(name);
            IUnknown* made = nullptr;
            if (cls == L"Windows.UI.Notifications.ToastNotification") {
              made = static_cast<IToastNotificationFactory*>(new FakeToastFactory(calls));
            } else if (cls == L"Windows.UI.Notifications.ToastNotificationManager") {
              made = static_cast<IToastNotificationManagerStatics*>(new FakeManager(calls));
            } else {
              return E_FAIL;
            }
            // The new object holds one reference and a successful query makes it two, one of them
            // the caller's; the release leaves that one. After a failed query the release drops
            // the count to 0 and deletes the object.
            const HRESULT hr = made->QueryInterface(iid, out);
            made->Release();
            return hr;
          }};
}

TEST(WinRtToasts, EachCallReachesTheRuntimeWithTheProgramsIdentityInOrder) {
  Calls calls;
  WinRtToasts toasts(fakeClasses(calls));
  // The outer optional tells whether the callback ran at all, the inner one whether it brought an
  // error. A success is therefore a set outer value around an empty inner one.
  std::optional<std::optional<std::string>> shown;
  toasts.show(u"<toast/>", u"m1", u"chat-7", true, [&](auto error) { shown = error; });
  // Checked straight after show, so the callback has to run before show returns.
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, std::nullopt);
  toasts.show(u"<toast/>", u"m2", u"chat-7", false, [&](auto error) { shown = error; });
  EXPECT_TRUE(toasts.remove(u"m1", u"chat-7"));
  EXPECT_TRUE(toasts.removeGroup(u"chat-7"));
  EXPECT_TRUE(toasts.removeGroup(u""));
  // Each entry is the group, a slash and the tag, in the order of the list.
  EXPECT_EQ(toasts.history(), (std::vector<std::string>{"chat-0/tag0", "chat-1/tag1"}));
  // The whole log is compared, so a missing, extra or reordered call fails the test as well as a
  // wrong argument.
  EXPECT_EQ(calls, (Calls{
                       "load <toast/>",
                       "create",
                       "tag m1",
                       "group chat-7",
                       "quiet",
                       "notifier of Corbantel.Mirelvoss",
                       "show",
                       // A toast that may pop up leaves the flag alone.
                       "load <toast/>",
                       "create",
                       "tag m2",
                       "group chat-7",
                       "notifier of Corbantel.Mirelvoss",
                       "show",
                       "remove chat-7/m1 of Corbantel.Mirelvoss",
                       "remove group chat-7 of Corbantel.Mirelvoss",
                       // No group: every toast of the program goes.
                       "clear of Corbantel.Mirelvoss",
                       "history of Corbantel.Mirelvoss",
                   }));
}

TEST(WinRtToasts, AClassTheSystemDoesNotHaveRefusesTheToastWithItsCode) {
  Calls calls;
  ToastClasses classes = fakeClasses(calls);
  // Only the factory lookup is replaced. The document can still be created, which is why its load
  // is the single entry expected at the end.
  classes.factory = [](const wchar_t*, REFIID, void**) -> HRESULT { return REGDB_E_CLASSNOTREG; };
  WinRtToasts toasts(classes);
  std::optional<std::optional<std::string>> shown;
  toasts.show(u"<toast/>", u"m1", u"chat-7", false, [&](auto error) { shown = error; });
  ASSERT_TRUE(shown && *shown);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message free. The number is REGDB_E_CLASSNOTREG.
  EXPECT_EQ(shown->value().rfind("0x80040154", 0), 0u) << shown->value();
  EXPECT_FALSE(toasts.remove(u"m1", u"chat-7"));
  EXPECT_TRUE(toasts.history().empty());
  EXPECT_EQ(calls, (Calls{"load <toast/>"}));
}

}  // namespace
}  // namespace mirelvoss::host::win32
