// The program "Mirelvoss" on Windows: one instance per installation (a second start hands
// its arguments over and leaves), the URL scheme registered, the process's application
// identity, COM on the window thread, and the frameless window around the engine's view.
// The engine here is a stub: the real one has no Windows build on this machine.

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <memory>

#include "engine/core/deep_links.h"
#include "host/common/hand_over.h"
#include "host/common/instance.h"
#include "host/common/text.h"
#include "host/win32/registry.h"
#include "host/win32/single_instance.h"
#include "host/win32/stub_engine.h"
#include "host/win32/utilities.h"
#include "host/win32/win32_window.h"
#include "host/win32/window_thread_runner.h"

namespace {

using namespace mirelvoss;
using namespace mirelvoss::host::win32;

// The engine window's stand-in: adopts the stub view, starts the application and keeps the
// title-bar layout in step with what the view draws.
class DemoWindow : public Win32Window {
 public:
  explicit DemoWindow(StubEngine& engine) : engine_(engine) {}

 protected:
  bool onCreate() override {
    HWND view = engine_.createView(windowHandle());
    if (!view) return false;
    adoptContent(view);
    layOut();
    return engine_.run();
  }
  LRESULT routeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = Win32Window::routeMessage(window, message, wParam, lParam);
    if (message == WM_SIZE) layOut();
    return result;
  }

 private:
  void layOut() {
    const RECT area = contentArea();
    setTitleBarLayout(stubTitleBar((area.right - area.left) / scale()));
  }

  StubEngine& engine_;
};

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
  engine::Project project;
  project.assetsPath = "data\\assets";
  project.applicationLibraryPath = "data\\app.so";
  project.entryArguments = host::entryArguments(arguments);
  StubEngine engine(project, loop);
  auto links = std::make_shared<engine::DeepLinks>();
  for (const auto& link : host::readHandOver(arguments).links) links->open(link);
  engine.registrar().add(engine::kDeepLinksPlugin, links);

  int exitCode = 0;
  {
    auto window = std::make_unique<DemoWindow>(engine);
    // Later starts' arguments arrive on the pipe's thread and are acted on here.
    HandOverServer server(pipeName(hash), [&loop, &window, links](std::vector<std::u16string> a) {
      loop.post([&window, links, a = std::move(a)] {
        const host::HandOver handOver = host::readHandOver(a);
        for (const auto& link : handOver.links) links->open(link);
        if (handOver.bringToFront && window && window->windowHandle()) {
          window->showNormal();
          SetForegroundWindow(window->windowHandle());
        }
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
      if (!host::startsHidden(arguments)) window->showNormal();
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
