// The program "Mirelvoss" on Windows: one instance per installation (a second start hands
// its arguments over and leaves), the URL scheme registered, the process's application
// identity, COM on the window thread, and the engine window with its tray icon. The engine
// here is a stub running a fake application: the real ones have no Windows build here.

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <memory>

#include "engine/core/deep_links.h"
#include "engine/core/method_channel.h"
#include "host/common/hand_over.h"
#include "host/common/instance.h"
#include "host/common/text.h"
#include "host/win32/engine_window.h"
#include "host/win32/registry.h"
#include "host/win32/single_instance.h"
#include "host/win32/toast_activator.h"
#include "host/win32/utilities.h"
#include "host/win32/window_thread_runner.h"

namespace {

using namespace mirelvoss;
using namespace mirelvoss::host::win32;

engine::Value rectValue(const host::CaptionRect& r) {
  return engine::ValueList{r.left, r.top, r.right, r.bottom};
}

// The fake application's side of the window channel: it lays out the title bar that the
// stub view draws, shows the tray icon with the unread dot, records every event it is sent,
// and answers a quit request by quitting.
bool startStubApplication(StubEngine& engine) {
  auto window = std::make_shared<engine::MethodChannel>(engine.messenger(), host::kWindowChannel);
  window->setMethodCallHandler(
      [&engine, window](const engine::MethodCall& call, engine::MethodResult result) {
        engine.record("event " + call.method);
        result.success();
        if (call.method == "quitRequested") window->invokeMethod("quit");
      });
  engine::MethodChannel(engine.messenger(), host::kDropChannel)
      .setMethodCallHandler([&engine](const engine::MethodCall& call, engine::MethodResult result) {
        engine.record("event " + call.method);
        result.success();
      });
  auto layOut = [window](double width) {
    const host::TitleBarLayout layout = stubTitleBar(width);
    window->invokeMethod("setTitleBar", engine::ValueMap{{"height", layout.height},
                                                         {"minimize", rectValue(layout.minimize)},
                                                         {"maximize", rectValue(layout.maximize)},
                                                         {"close", rectValue(layout.close)}});
  };
  engine.setViewSized(layOut);
  RECT view{};
  GetClientRect(static_cast<HWND>(engine.view()), &view);
  layOut(view.right);
  window->invokeMethod(
      "tray.set",
      engine::ValueMap{{"dot", true}, {"openLabel", "Open Mirelvoss"}, {"quitLabel", "Quit"}},
      [&engine, window](const engine::MethodReply&) {
        window->invokeMethod(
            "tray.state", engine::Value(), [&engine](const engine::MethodReply& reply) {
              const bool present =
                  reply.value()["present"].isBool() && reply.value()["present"].asBool();
              engine.record(std::string("tray ") + (present ? "present" : "absent"));
            });
      });
  engine.record(toastActivatorRegistered() ? "toast clicks registered" : "toast clicks missing");
  return engine.run();
}

int runHost() {
  const std::vector<std::u16string> arguments = commandLineArguments();
  const std::uint64_t hash = host::instanceHash(modulePathForHash());
  Win32InstancePort instance(mutexName(hash), pipeName(hash), arguments);
  const host::StartDecision decision = host::negotiateInstance(instance);
  if (const char* message = host::startDecisionMessage(decision)) logLine(message);
  if (decision == host::StartDecision::Exit || decision == host::StartDecision::GiveUp) {
    return host::leavingExitCode(decision);
  }

  registerUrlScheme(programPath());
  SetCurrentProcessExplicitAppUserModelID(L"Corbantel.Mirelvoss");
  setUpConsole();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  WindowThreadRunner loop;
  EngineWindowOptions options;
  options.project.assetsPath = "data\\assets";
  options.project.applicationLibraryPath = "data\\app.so";
  options.project.entryArguments = host::entryArguments(arguments);
  options.startHidden = host::startsHidden(arguments);
  options.programPath = programPath();
  auto links = std::make_shared<engine::DeepLinks>();
  for (const auto& link : host::readHandOver(arguments).links) links->open(link);
  // The other plug-ins of the table are libraries this build does not carry.
  options.plugins[engine::kDeepLinksPlugin] = [links](engine::NamedPluginRegistrar& plugins) {
    plugins.add(links);
  };
  options.startApplication = startStubApplication;

  int exitCode = 0;
  {
    auto window = std::make_unique<EngineWindow>(loop, std::move(options));
    // Later starts' arguments arrive on the pipe's thread and are acted on here.
    HandOverServer server(pipeName(hash), [&loop, &window, links](std::vector<std::u16string> a) {
      loop.post([&window, links, a = std::move(a)] {
        const host::HandOver handOver = host::readHandOver(a);
        for (const auto& link : handOver.links) links->open(link);
        if (handOver.bringToFront && window) window->showAndFocus();
      });
    });
    if (decision == host::StartDecision::RunWithLock && !server.start()) {
      logLine("later starts cannot reach this one (the hand-over pipe is taken)");
    }
    if (!window->openWindow(L"Mirelvoss", {10, 10}, {1280, 720})) {
      window.reset();
      exitCode = 1;
    } else {
      window->setQuitWhenDestroyed(true);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  instance.releaseLock();
  return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return runHost();
}
