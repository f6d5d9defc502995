// The engine window over the stub engine, in this process: the test is the application on
// the other end of the channels. Session and power notifications do not come under wine, so
// the tests send them as the system would.
#include "host/win32/engine_window.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>
#include <wtsapi32.h>
// After windows.h.
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/method_channel.h"
#include "host/win32/toast_activator.h"
#include "host/win32/window_thread_runner.h"
#include "tests/host/win32/message_loop.h"

namespace mirelvoss::host::win32 {
namespace {

using engine::MethodReply;
using engine::Value;
using engine::ValueList;
using engine::ValueMap;
using testing::waitFor;

struct Event {
  std::string channel;
  std::string name;
  Value arguments;
};

// What the display's power setting says, as the system passes it.
struct DisplayState {
  // The system structure declares a single byte of Data at its end, but the display state is a
  // four-byte DWORD. The three bytes after it give the copy its room.
  POWERBROADCAST_SETTING setting;
  BYTE rest[3];
};

class EngineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override {
    // The window goes while COM is still up and while the members it uses are alive: its handlers
    // write to events_, and its options point at activations_.
    window_.reset();
    // Only a successful CoInitializeEx may be balanced. That includes S_FALSE, which means COM was
    // already initialised on this thread.
    if (SUCCEEDED(com_)) CoUninitialize();
  }

  // Without the COM class object, which costs seconds under wine: clicks are given to the
  // activator directly here, and the program's test sees the class registered.
  void open(bool hidden) {
    EngineWindowOptions options;
    options.startHidden = hidden;
    options.registerToastClass = false;
    options.programPath = u"C:\\Program Files\\Mirelvoss\\Mirelvoss.exe";
    options.activations = &activations_;
    // Plays the application's start: it keeps the messenger for later calls and listens on both
    // channels, recording what the window sends and answering success.
    options.startApplication = [this](StubEngine& engine) {
      messenger_ = &engine.messenger();
      for (const char* channel : {kWindowChannel, kDropChannel}) {
        engine::MethodChannel(engine.messenger(), channel)
            .setMethodCallHandler(
                [this, channel](const engine::MethodCall& call, engine::MethodResult result) {
                  events_.push_back({channel, call.method, call.arguments});
                  result.success();
                });
      }
      return true;
    };
    window_ = std::make_unique<EngineWindow>(loop_, std::move(options));
    // A failed assertion returns from open() alone, so the test goes on with hwnd_ still null.
    ASSERT_TRUE(window_->openWindow(L"Mirelvoss test", {30, 30}, {900, 700}));
    hwnd_ = window_->windowHandle();
  }

  // Sends one call to the window and runs the message loop until its reply is in, since both ends
  // live on this thread. After 5 seconds without a reply the test is marked failed and an error
  // reply is returned, so callers can still inspect a result.
  MethodReply call(const std::string& method, const Value& arguments = Value()) {
    std::optional<MethodReply> reply;
    engine::MethodChannel(*messenger_, kWindowChannel)
        .invokeMethod(method, arguments, [&](const MethodReply& r) { reply = r; });
    EXPECT_TRUE(waitFor([&] { return reply.has_value(); }, 5000)) << method;
    return reply.value_or(MethodReply::error("test", "no reply"));
  }
  // Everything posted so far has run: a call's reply comes after it.
  void settle() { call("isVisible"); }

  int count(const std::string& name) const {
    return int(std::count_if(events_.begin(), events_.end(),
                             [&](const Event& e) { return e.name == name; }));
  }
  // n is the total since the test began, not the number of new events: to wait for a second
  // "hidden", pass 2.
  bool waitForEvent(const std::string& name, int n = 1, DWORD ms = 5000) {
    return waitFor([&] { return count(name) >= n; }, ms);
  }
  std::vector<Value> visibilities() const {
    std::vector<Value> out;
    for (const auto& e : events_)
      if (e.name == "visibility") out.push_back(e.arguments["visible"]);
    return out;
  }

  // Starts as a failure code, so TearDown leaves COM alone unless SetUp has stored a success.
  HRESULT com_ = E_FAIL;
  // Declared before window_, which is built on it and so must be destroyed first.
  WindowThreadRunner loop_;
  ActivationQueue activations_;
  std::unique_ptr<EngineWindow> window_;
  HWND hwnd_ = nullptr;
  engine::BinaryMessenger* messenger_ = nullptr;
  std::vector<Event> events_;
};

TEST_F(EngineWindowTest, TheFirstFrameShowsTheWindowAndACloseHidesItToTheTray) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  EXPECT_TRUE(IsWindowVisible(hwnd_));

  // SendMessageW to a window of the same thread returns after its procedure has run, so visibility
  // can be checked at once. The event travels over the channel and has to be waited for.
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_TRUE(IsWindow(hwnd_));
  ASSERT_TRUE(waitForEvent("hidden"));

  EXPECT_TRUE(call("show").isSuccess());
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitForEvent("hidden", 2));
  SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(0x5101, 0), 0);  // the tray's open
  settle();
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  // "shown" marks the first appearance: the window has been shown three times by now, but the
  // event came once.
  EXPECT_EQ(count("shown"), 1);
  // The system's log-off is never held up.
  EXPECT_EQ(SendMessageW(hwnd_, WM_QUERYENDSESSION, 0, 0), 1);
}

TEST_F(EngineWindowTest, StartedForTheTrayItStaysHiddenUntilShownAndThenSaysShownOnce) {
  open(true);
  settle();
  settle();
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_EQ(count("shown"), 0);
  // A click on the tray icon.
  SendMessageW(hwnd_, kTrayCallbackMessage, 0, MAKELPARAM(NIN_SELECT, kTrayIconId));
  ASSERT_TRUE(waitForEvent("shown"));
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  // A second showing after a close, to prove that it does not repeat the event.
  EXPECT_TRUE(call("show").isSuccess());
  settle();
  EXPECT_EQ(count("shown"), 1);
}

TEST_F(EngineWindowTest, LockDisplayAndMinimisingChangeVisibilityOnceEach) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  // Starting from visible, each input below must flip the state and so give exactly one event.
  ASSERT_EQ(call("visibility").value(), Value(true));

  auto display = [&](DWORD state) {
    DisplayState data{};
    data.setting.PowerSetting = {
        0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};
    data.setting.DataLength = sizeof state;
    std::memcpy(data.setting.Data, &state, sizeof state);
    // The message carries a pointer to a local, which works because SendMessageW does not return
    // before the window has handled it; a posted message would outlive the data.
    SendMessageW(hwnd_, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, LPARAM(&data));
  };
  PostMessageW(hwnd_, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
  ASSERT_TRUE(waitForEvent("visibility", 1));
  PostMessageW(hwnd_, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
  ASSERT_TRUE(waitForEvent("visibility", 2));
  display(0);
  ASSERT_TRUE(waitForEvent("visibility", 3));
  display(2);  // dimmed counts as on
  ASSERT_TRUE(waitForEvent("visibility", 4));
  SendMessageW(hwnd_, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  SendMessageW(hwnd_, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  // Suspend and resume were sent back to back, so the total moves from 4 to 6.
  ASSERT_TRUE(waitForEvent("visibility", 6));
  ShowWindow(hwnd_, SW_MINIMIZE);
  ASSERT_TRUE(waitForEvent("visibility", 7));
  settle();
  // In order: locked, unlocked, display off, display dimmed, suspended, resumed, minimised.
  EXPECT_EQ(visibilities(), (std::vector<Value>{false, true, false, true, false, true, false}));
  // The same input again changes nothing.
  PostMessageW(hwnd_, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
  settle();
  EXPECT_EQ(count("visibility"), 7);
}

TEST_F(EngineWindowTest, FrameEventsComeOnlyWhenTheWindowsFrameStateChanged) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  const Value first = call("frame").value();
  EXPECT_EQ(first["maximized"], Value(false));
  // Asking for the frame must not count as a change: two questions give equal answers and no
  // event.
  EXPECT_EQ(call("frame").value(), first);
  settle();
  EXPECT_EQ(count("frame"), 0);
  ShowWindow(hwnd_, SW_MAXIMIZE);
  ASSERT_TRUE(waitForEvent("frame"));
  settle();
  // The wait ends at the first "frame" event, and settle lets later ones arrive, so the last one
  // recorded holds the final state.
  EXPECT_EQ(events_.back().name, "frame");
  EXPECT_EQ(events_.back().arguments["maximized"], Value(true));
}

TEST_F(EngineWindowTest, TheTraysQuitAsksTheApplicationAndQuitsWhenItAnswers) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(0x5102, 0), 0);
  ASSERT_TRUE(waitForEvent("quitRequested"));
  // The tray's item only sends the request; the window stays until the application calls "quit".
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_TRUE(call("quit").isSuccess());
  // The reply to "quit" can come before the window is destroyed, so its end is waited for
  // separately.
  EXPECT_TRUE(waitFor([&] { return !IsWindow(hwnd_); }));
  EXPECT_EQ(window_->windowHandle(), nullptr);
}

TEST_F(EngineWindowTest, WithoutAnAnswerTheQuitEndsTheWindowAfterThreeSeconds) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  // Taken before the command is sent, so the measured time covers the whole wait for an answer.
  const ULONGLONG asked = GetTickCount64();
  SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(0x5102, 0), 0);
  ASSERT_TRUE(waitForEvent("quitRequested"));
  ASSERT_TRUE(waitFor([&] { return !IsWindow(hwnd_); }, 15000));
  // The bound is 100 ms under the three seconds because GetTickCount64 advances in steps of
  // roughly 10 to 16 ms.
  EXPECT_GE(GetTickCount64() - asked, 2900u);
  // Once quitting, nothing is sent any more and a late "quit" finds no window.
  EXPECT_EQ(count("hidden"), 0);
}

TEST_F(EngineWindowTest, TheSessionsEndQuitsAtOnceWithoutAsking) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  // TRUE says the session really is ending. The system may stop the process once this message
  // returns, so the window must be gone by then, without waiting for an answer.
  SendMessageW(hwnd_, WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(count("quitRequested"), 0);
}

TEST_F(EngineWindowTest, ClicksWaitUntilTheApplicationListensThenComeAsEvents) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  IClassFactory* factory = newToastActivatorFactory(activations_);
  ASSERT_TRUE(factory);
  INotificationActivationCallback* activator = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kNotificationActivationCallbackIid,
                                    reinterpret_cast<void**>(&activator)),
            S_OK);
  IUnknown* aggregated = nullptr;
  // Any non-null outer object asks for aggregation, and the factory itself serves as one here.
  // COM's answer for a class that does not support it is CLASS_E_NOAGGREGATION.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                    reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  // The activator is used after this, so it must not depend on the test's reference to the
  // factory.
  factory->Release();

  // Activates from a thread other than the window's, so the click has to cross over to it. Joining
  // before returning keeps the clicks in order and the captured arguments alive.
  auto clickOnAnotherThread = [&](const wchar_t* args, std::vector<NotificationInputItem> items) {
    std::thread([&] {
      EXPECT_EQ(
          activator->Activate(L"Corbantel.Mirelvoss", args, items.data(), ULONG(items.size())),
          S_OK);
    }).join();
  };
  clickOnAnotherThread(L"action=open&chatId=c1", {});
  // The input "reply" comes twice on purpose: the later value wins, so the map below holds "hola"
  // and not "first".
  clickOnAnotherThread(L"action=reply&chatId=c1",
                       {{L"reply", L"first"}, {L"mood", L"ok"}, {L"reply", L"hola"}});
  settle();
  EXPECT_EQ(count("toast.activated"), 0);

  // Listening does two things: the reply hands over the clicks that waited, oldest first, and from
  // then on clicks come as events.
  const MethodReply listened = call("toast.listen");
  const Value expected =
      ValueList{ValueMap{{"args", "action=open&chatId=c1"}, {"inputs", ValueMap{}}},
                ValueMap{{"args", "action=reply&chatId=c1"},
                         {"inputs", ValueMap{{"mood", "ok"}, {"reply", "hola"}}}}};
  EXPECT_EQ(listened.value(), expected);

  clickOnAnotherThread(L"action=call&callId=k1", {});
  clickOnAnotherThread(L"action=answer&callId=k1", {});
  ASSERT_TRUE(waitForEvent("toast.activated", 2));
  std::vector<Value> args;
  for (const auto& e : events_)
    if (e.name == "toast.activated") args.push_back(e.arguments["args"]);
  EXPECT_EQ(args, (std::vector<Value>{"action=call&callId=k1", "action=answer&callId=k1"}));
  // Clicks already sent as events must not be queued as well, so listening again returns an empty
  // list.
  EXPECT_TRUE(call("toast.listen").value().asList().empty());
  activator->Release();
}

TEST_F(EngineWindowTest, AToastTheSystemRefusesAnswersWithItsErrorCode) {
  open(false);
  const MethodReply shown =
      call("toast.show", ValueMap{{"xml",
                                   "<toast><visual><binding template=\"ToastGeneric\">"
                                   "<text>Ana</text></binding></visual></toast>"},
                                  {"tag", "m1"},
                                  {"group", "c1"}});
  // The refusal can be tested only where the system refuses. Where the toast is accepted, the rest
  // is skipped.
  if (shown.isSuccess()) {
    GTEST_SKIP() << "this system shows toasts: look at the notification centre";
  }
  ASSERT_TRUE(shown.isError());
  EXPECT_EQ(shown.errorCode(), "toast-refused");
  const std::string text = shown.errorMessage().value_or("");
  // The text begins with "0x", eight hexadecimal digits and a space, which makes 2 + 8 + 1 = 11
  // characters. The digits fill positions 2 to 9, so the first other character must be at 10.
  ASSERT_GE(text.size(), 11u) << text;
  EXPECT_EQ(text.substr(0, 2), "0x");
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 2), 10u) << text;
  EXPECT_EQ(text[10], ' ');
  std::printf("toast.show answered: %s\n", text.c_str());
  // Removing, clearing and listing swallow the same refusal.
  EXPECT_TRUE(call("toast.remove", ValueMap{{"tag", "m1"}, {"group", "c1"}}).isSuccess());
  EXPECT_TRUE(call("toast.clear").isSuccess());
  // With no history to be had, the answer is an empty list and not an error.
  EXPECT_EQ(call("toast.history").value(), Value(ValueList{}));
}

TEST_F(EngineWindowTest, ProtectionAnswersWhatTheSystemDid) {
  open(false);
  const MethodReply on = call("protect", ValueMap{{"on", true}});
  if (on.isSuccess()) {
    // Which of the two answers comes depends on the system, so both are accepted; switching off
    // must give "none".
    EXPECT_TRUE(on.value() == Value("exclude") || on.value() == Value("monitor"));
    EXPECT_EQ(call("protect", ValueMap{{"on", false}}).value(), Value("none"));
  } else {
    // Wine's SetWindowDisplayAffinity refuses.
    EXPECT_EQ(on.errorCode(), "protect-failed");
    EXPECT_EQ(on.errorMessage(), "the window's display affinity did not change");
  }
}

// A shell drop of the given paths, as the system hands it to the window.
HDROP dropOf(const std::vector<std::wstring>& paths) {
  // Counts UTF-16 units: every path with its terminator, plus one more that ends the list. For
  // "ab" and "c" that is 1 + 3 + 2 = 6.
  std::size_t units = 1;
  for (const auto& p : paths) units += p.size() + 1;
  // GHND gives zeroed memory, so the terminators are already in place and the loop below copies
  // just the characters.
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // The offset from the start of the structure to the first path; the list follows directly after
  // it.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(drop + 1);
  for (const auto& p : paths) {
    std::copy(p.begin(), p.end(), out);
    out += p.size() + 1;
  }
  // Unlocked but not freed: with WM_DROPFILES, releasing the handle falls to the window that
  // receives it.
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(EngineWindowTest, ADropSendsItsReadablePathsInOrder) {
  open(false);
  // A surrogate without its partner is not valid UTF-16 and has no UTF-8 form, so this path must
  // be left out while its neighbours still arrive.
  const std::wstring lone = std::wstring(L"C:\\bad") + wchar_t(0xD800) + L".txt";
  SendMessageW(
      hwnd_, WM_DROPFILES,
      WPARAM(dropOf({L"C:\\Users\\ana\\b.txt", lone, L"C:\\Users\\ana\\\x00e9t\x00e9 a.png"})), 0);
  ASSERT_TRUE(waitForEvent("dropped"));
  // The wait above guarantees a match. The reference points into events_, which may reallocate
  // when another event arrives, so it is used before the loop runs again.
  const Event& dropped = *std::find_if(events_.begin(), events_.end(),
                                       [](const Event& e) { return e.name == "dropped"; });
  EXPECT_EQ(dropped.channel, kDropChannel);
  // The bytes C3 A9 are the UTF-8 form of the letter U+00E9 in the dropped name.
  EXPECT_EQ(dropped.arguments,
            Value(ValueList{"C:\\Users\\ana\\b.txt", "C:\\Users\\ana\\\xC3\xA9t\xC3\xA9 a.png"}));
  // Nothing readable: nothing is sent.
  SendMessageW(hwnd_, WM_DROPFILES, WPARAM(dropOf({lone})), 0);
  settle();
  EXPECT_EQ(count("dropped"), 1);
}

TEST_F(EngineWindowTest, TheTrayIconComesWhenAskedAndAgainAfterTheTaskbarRestarts) {
  open(false);
  ASSERT_TRUE(call("tray.set", ValueMap{{"dot", true}, {"openLabel", "Open"}, {"quitLabel", ""}})
                  .isSuccess());
  const Value state = call("tray.state").value();
  EXPECT_EQ(state["wanted"], Value(true));
  EXPECT_EQ(state["dot"], Value(true));
  EXPECT_EQ(state["openLabel"], Value("Open"));
  Win32Tray& tray = *window_->tray();
  // Counts attempts rather than successes: it is 1 even where the system refuses the icon, which
  // "present" tells apart.
  EXPECT_EQ(tray.adds(), 1);
  const bool present = state["present"].asBool();
  std::printf("tray icon %s\n", present ? "added" : "refused by this system");
  if (present) {
    EXPECT_NE(tray.shownIcon(), nullptr);
  }

  // The taskbar restarted without the icon and says it is back: the icon is added again
  // because it is wanted.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = hwnd_;
  gone.uID = kTrayIconId;
  // Removes the icon behind the tray object's back, as a restarted taskbar would have lost it.
  Shell_NotifyIconW(NIM_DELETE, &gone);
  SendMessageW(hwnd_, tray.taskbarCreatedMessage(), 0, 0);
  EXPECT_EQ(tray.adds(), 2);
  const MethodReply again = call("tray.state");
  EXPECT_EQ(again.value()["present"], Value(present));

  // Once removed it is not wanted, and a restart leaves it out.
  SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(0x5102, 0), 0);
  EXPECT_TRUE(call("quit").isSuccess());
  ASSERT_TRUE(waitFor([&] { return !IsWindow(hwnd_); }));
  // The native window is gone, but the EngineWindow object still lives in window_, so the tray
  // reference remains valid.
  EXPECT_EQ(tray.shownIcon(), nullptr);
}

TEST_F(EngineWindowTest, TheThirteenPluginsRegisterInTheirOrderBeforeTheApplicationStarts) {
  open(true);
  ASSERT_TRUE(window_->engine());
  // Compares the whole list, so a missing, extra or reordered plugin fails the test.
  EXPECT_EQ(window_->engine()->registrarsHandedOut(),
            (std::vector<std::string>{"deep_links", "audio_player", "connectivity",
                                      "video_thumbnails", "file_selector", "secure_storage",
                                      "webrtc", "gallery_saver", "livekit_client", "audio_recorder",
                                      "url_launcher", "share", "video_player"}));
  // Set by startApplication, so a value here shows that the application's start was reached.
  EXPECT_NE(messenger_, nullptr);
}

// The tray's menu, as a person uses it: it shows at a right click of the icon, and its loop
// holds the window thread until an item is chosen, so the keys come from another thread once
// the menu is on the screen. Gives the menu's labels in order.
std::vector<std::wstring> chooseFromTrayMenu(HWND window, int downs) {
  std::vector<std::wstring> labels;
  // Started before the click because the click does not return while the menu is open. Only this
  // thread writes labels, and the caller reads them after the join.
  std::thread person([&] {
    HWND menu = nullptr;
    // Looks up to 1000 times at 10 ms intervals, about 10 seconds. A menu window that exists but
    // is not yet visible counts as not found.
    for (int i = 0; i < 1000 && !menu; ++i) {
      // #32768 is the system's window class for menus.
      menu = FindWindowW(L"#32768", nullptr);
      if (menu && !IsWindowVisible(menu)) menu = nullptr;
      if (!menu) Sleep(10);
    }
    if (!menu) return;
    HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
    for (int i = 0, n = items ? GetMenuItemCount(items) : 0; i < n; ++i) {
      // A separator has no text, so it adds an empty label and keeps its place in the list.
      wchar_t label[64] = {};
      GetMenuStringW(items, UINT(i), label, 64, MF_BYPOSITION);
      labels.push_back(label);
    }
    // The first Down selects the first item and the next one skips the separator, so 1 chooses the
    // opening item and 2 the quitting one.
    for (int i = 0; i < downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
  // The low word holds the event and the high word the icon's id, while the first parameter
  // carries the click's screen position. The call returns once the menu has closed.
  SendMessageW(window, kTrayCallbackMessage, MAKEWPARAM(200, 200),
               MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
  person.join();
  return labels;
}

TEST_F(EngineWindowTest, TheTrayMenuOpensTheHiddenWindowAndQuits) {
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  ASSERT_TRUE(call("tray.set",
                   ValueMap{{"dot", false}, {"openLabel", "Open Mirelvoss"}, {"quitLabel", "Quit"}})
                  .isSuccess());
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitForEvent("hidden"));

  EXPECT_EQ(chooseFromTrayMenu(hwnd_, 1),
            (std::vector<std::wstring>{L"Open Mirelvoss", L"", L"Quit"}));
  settle();
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  // Choosing the first item must open the window without also asking to quit.
  EXPECT_EQ(count("quitRequested"), 0);

  chooseFromTrayMenu(hwnd_, 2);
  EXPECT_TRUE(waitForEvent("quitRequested"));
  EXPECT_TRUE(call("quit").isSuccess());
  EXPECT_TRUE(waitFor([&] { return !IsWindow(hwnd_); }));
}

// The balloon shows in the notification area's own process: here wine's taskbar.
TEST_F(EngineWindowTest, TheTrayHintShowsABalloonBesideTheIcon) {
  // Counts the visible tooltip windows of other processes; tooltips of this one are not balloons
  // of the notification area.
  auto balloons = [] {
    int count = 0;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          wchar_t name[64] = {};
          GetClassNameW(window, name, 64);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (std::wstring(name) == L"tooltips_class32" && IsWindowVisible(window) &&
              process != GetCurrentProcessId()) {
            ++*reinterpret_cast<int*>(data);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
  };
  open(false);
  ASSERT_TRUE(waitForEvent("shown"));
  ASSERT_TRUE(
      call("tray.set", ValueMap{{"dot", false}, {"openLabel", "Open"}, {"quitLabel", "Quit"}})
          .isSuccess());
  if (!call("tray.state").value()["present"].asBool()) GTEST_SKIP() << "no notification area";
  // Other programs may have tooltips open already, so the test looks for an increase over this
  // number.
  const int before = balloons();
  ASSERT_TRUE(call("tray.hint", ValueMap{{"title", "Mirelvoss is still running"},
                                         {"text", "It keeps running in the tray."}})
                  .isSuccess());
  EXPECT_TRUE(waitFor([&] { return balloons() > before; }, 5000));
}

}  // namespace
}  // namespace mirelvoss::host::win32
