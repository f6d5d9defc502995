#pragma once
// Stands in for the UI engine, which has no Windows build here: the view is a plain child
// window that draws a title bar with three buttons, the messenger ends meet on the window
// thread, frames come when asked for, and the application it starts is a fake one that
// records what reaches it (its arguments and its links), one line each, in the file that
// MIRELVOSS_STUB_EVENTS names.

#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/deep_links.h"
#include "engine/core/embedding.h"
#include "engine/core/messenger_hub.h"
#include "host/common/caption.h"
#include "host/common/native_plugins.h"

namespace mirelvoss::host::win32 {

// The buttons the stub view draws, in logical pixels of a view `width` wide.
TitleBarLayout stubTitleBar(double width);

class StubEngine : public engine::AppEmbedding, public PluginRegistrars {
 public:
  StubEngine(engine::Project project, engine::TaskRunner& loop);
  ~StubEngine();

  StubEngine(const StubEngine&) = delete;
  StubEngine& operator=(const StubEngine&) = delete;

  // Hands out the registrar for one plug-in's name and records the name.
  engine::NamedPluginRegistrar registrarFor(const std::string& name) override;
  // The names registrars were handed out for, in order.
  const std::vector<std::string>& registrarsHandedOut() const { return registrarNames_; }
  engine::BinaryMessenger& hostMessenger() { return hub_.hostEnd(); }

  // Makes the view as a child of `parent`; null when it cannot.
  HWND createView(HWND parent);
  // Starts the fake application; false when it could not start.
  bool run();
  // One line of the fake application's record.
  void record(const std::string& line);

  // Called once, on the loop, after the next frame was drawn.
  void setNextFrameCallback(std::function<void()> callback) { nextFrame_ = std::move(callback); }
  // Asks for a frame; it comes on the loop.
  void scheduleFrame();
  // The engine's say on a message of the top-level window; nullopt lets the host go on.
  std::optional<LRESULT> handleTopLevelMessage(HWND, UINT, WPARAM, LPARAM) { return std::nullopt; }
  // The stub draws with the system's default font only.
  void reloadSystemFonts() {}
  // Told the view's width in logical pixels after every size change.
  void setViewSized(std::function<void(double width)> sized) { viewSized_ = std::move(sized); }

  void* view() override { return view_; }
  engine::BinaryMessenger& messenger() override { return hub_.appEnd(); }
  const std::vector<std::string>& arguments() const override { return project_.entryArguments; }
  const std::string& assetsPath() const override { return project_.assetsPath; }
  const engine::PluginRegistrar& plugins() const override { return plugins_; }

 private:
  static LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  engine::Project project_;
  engine::TaskRunner& loop_;
  engine::MessengerHub hub_;
  engine::PluginRegistrar plugins_;
  std::vector<std::string> registrarNames_;
  HWND view_ = nullptr;
  std::FILE* events_ = nullptr;
  std::function<void()> nextFrame_;
  std::function<void(double)> viewSized_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirelvoss::host::win32
