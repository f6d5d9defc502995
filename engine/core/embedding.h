#pragma once
// The embedding contract: what a host gives the engine, and what the engine gives the
// application's entry. Plain C++ without a toolkit, so that every host (the Qt one here, a
// Win32 one elsewhere) and the application agree on the same shape.
//
// A host:
//   1. describes the application in a `Project`;
//   2. creates its engine with it (the Qt one is `engine::Engine`), which makes the view,
//      the two messenger ends and the plug-in registrar;
//   3. registers its plug-ins by name and sets up its channels on the host end;
//   4. runs the engine, which loads the application library and calls `kAppEntrySymbol`
//      with an `AppEmbedding`, then puts the view into its window and runs its loop.
// The application then draws into the view and talks to the host only over its messenger
// end; each side decodes what it receives into values of its own.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/messenger.h"

namespace mirelvoss::engine {

// Paths are UTF-8.
struct Project {
  std::string assetsPath;
  std::vector<std::string> entryArguments;
  std::string applicationLibraryPath;
};

// Base of every plug-in object a host registers; the application casts a looked-up plug-in
// to the interface it expects (`PluginRegistrar::find<T>`).
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// Plug-ins by registration name. Hosts register before running the application; the
// application looks them up.
class PluginRegistrar {
 public:
  // False, and the registrar unchanged, when the name is taken or the plug-in is null.
  bool add(const std::string& name, std::shared_ptr<Plugin> plugin);
  std::shared_ptr<Plugin> find(const std::string& name) const;

  // Null when the name is unknown or its plug-in is not a T.
  template <class T>
  std::shared_ptr<T> find(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(find(name));
  }

 private:
  std::map<std::string, std::shared_ptr<Plugin>> plugins_;
};

// The registrar the engine hands one plug-in, for that plug-in's own name.
class NamedPluginRegistrar {
 public:
  NamedPluginRegistrar(PluginRegistrar& registrar, std::string name)
      : registrar_(&registrar), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // False when the name is taken or the plug-in is null.
  bool add(std::shared_ptr<Plugin> plugin) { return registrar_->add(name_, std::move(plugin)); }

 private:
  PluginRegistrar* registrar_;
  std::string name_;
};

// What the application's entry receives; it lives as long as the engine.
class AppEmbedding {
 public:
  // The engine's view object. For the Qt engine an `engine::EngineView` (a QWidget), which
  // `EngineView::of` returns typed.
  virtual void* view() = 0;
  // The application's end of the channels.
  virtual BinaryMessenger& messenger() = 0;
  // The arguments of the program after its own name.
  virtual const std::vector<std::string>& arguments() const = 0;
  virtual const std::string& assetsPath() const = 0;
  virtual const PluginRegistrar& plugins() const = 0;

 protected:
  ~AppEmbedding() = default;
};

// The entry the application library exports with C linkage:
//   extern "C" int mirelvoss_app_main(mirelvoss::engine::AppEmbedding* embedding);
// It returns 0 once the application has started, anything else when it could not.
inline constexpr char kAppEntrySymbol[] = "mirelvoss_app_main";
using AppEntryFunction = int (*)(AppEmbedding*);

}  // namespace mirelvoss::engine
