#pragma once
// Stands in for the UI engine, which has no Windows build here: the view is a plain child
// window that draws a title bar with three buttons, the messenger ends meet on the window
// thread, and the application it starts is a fake one that records what reaches it (its
// arguments and its links), one line each, in the file that MIRELVOSS_STUB_EVENTS names.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/deep_links.h"
#include "engine/core/embedding.h"
#include "engine/core/messenger_hub.h"
#include "host/common/caption.h"

namespace mirelvoss::host::win32 {

// The buttons the stub view draws, in logical pixels of a view `width` wide.
TitleBarLayout stubTitleBar(double width);

class StubEngine : public engine::AppEmbedding {
 public:
  StubEngine(engine::Project project, engine::TaskRunner& loop);
  ~StubEngine();

  StubEngine(const StubEngine&) = delete;
  StubEngine& operator=(const StubEngine&) = delete;

  engine::PluginRegistrar& registrar() { return plugins_; }
  engine::BinaryMessenger& hostMessenger() { return hub_.hostEnd(); }

  // Makes the view as a child of `parent`; null when it cannot.
  HWND createView(HWND parent);
  // Starts the fake application; false when it could not start.
  bool run();

  void* view() override { return view_; }
  engine::BinaryMessenger& messenger() override { return hub_.appEnd(); }
  const std::vector<std::string>& arguments() const override { return project_.entryArguments; }
  const std::string& assetsPath() const override { return project_.assetsPath; }
  const engine::PluginRegistrar& plugins() const override { return plugins_; }

 private:
  void record(const std::string& line);

  engine::Project project_;
  engine::MessengerHub hub_;
  engine::PluginRegistrar plugins_;
  HWND view_ = nullptr;
  std::FILE* events_ = nullptr;
};

}  // namespace mirelvoss::host::win32
