#pragma once
// The engine over Qt, as a host holds it. Needs the QApplication to exist first; everything
// runs on its thread and event loop. The embedding contract is in core/embedding.h.

#include <QLibrary>
#include <QPointer>
#include <QString>
#include <memory>

#include "engine/core/embedding.h"
#include "engine/core/messenger_hub.h"
#include "engine/engine_view.h"
#include "engine/qt_task_runner.h"

namespace mirelvoss::engine {

class Engine {
 public:
  explicit Engine(Project project);
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Project& project() const { return project_; }
  // The view for the host's window; null once the host's window has deleted it.
  EngineView* view() const { return view_; }
  // The host's end of the channels; the application gets the other.
  BinaryMessenger& messenger() { return hub_.hostEnd(); }
  PluginRegistrar& plugins() { return plugins_; }

  // Loads the application library and calls its entry, once. False, with `errorString`,
  // when the library does not load, lacks the entry, or the entry does not start. The
  // library is never unloaded: the application's widgets and handlers run its code.
  bool run();
  bool isRunning() const { return running_; }
  QString errorString() const { return error_; }

 private:
  class Embedding;

  bool fail(const QString& why);

  Project project_;
  QtTaskRunner runner_;
  MessengerHub hub_;
  PluginRegistrar plugins_;
  QPointer<EngineView> view_;
  std::unique_ptr<Embedding> embedding_;
  QLibrary library_;
  bool running_ = false;
  QString error_;
};

}  // namespace mirelvoss::engine
