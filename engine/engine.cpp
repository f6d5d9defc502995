#include "engine/engine.h"

#include <exception>

namespace mirelvoss::engine {

class Engine::Embedding final : public AppEmbedding {
 public:
  explicit Embedding(Engine& engine) : engine_(engine) {}

  void* view() override { return engine_.view(); }
  BinaryMessenger& messenger() override { return engine_.hub_.appEnd(); }
  const std::vector<std::string>& arguments() const override {
    return engine_.project_.entryArguments;
  }
  const std::string& assetsPath() const override { return engine_.project_.assetsPath; }
  const PluginRegistrar& plugins() const override { return engine_.plugins_; }

 private:
  Engine& engine_;
};

Engine::Engine(Project project)
    : project_(std::move(project)),
      hub_(runner_),
      view_(new EngineView),
      embedding_(std::make_unique<Embedding>(*this)) {}

Engine::~Engine() {
  // The application's pages go first, while its channels still exist.
  delete view_;
}

bool Engine::fail(const QString& why) {
  error_ = why;
  return false;
}

bool Engine::run() {
  if (running_) return fail(QStringLiteral("the application is already running"));
  if (!view_) return fail(QStringLiteral("the engine's view is gone"));
  library_.setFileName(QString::fromStdString(project_.applicationLibraryPath));
  // Each name is bound when it is first called, as for the program itself: binding all of the
  // library's and those of the libraries it brings (media, calls, the keyring) at load took a
  // quarter of the load. Its link refuses a name that no library defines.
  if (!library_.load()) return fail(library_.errorString());
  auto entry = reinterpret_cast<AppEntryFunction>(library_.resolve(kAppEntrySymbol));
  if (!entry) return fail(library_.errorString());
  int code = 0;
  try {
    code = entry(embedding_.get());
  } catch (const std::exception& failure) {
    return fail(QStringLiteral("the application's entry threw: %1").arg(failure.what()));
  }
  if (code != 0) return fail(QStringLiteral("the application's entry returned %1").arg(code));
  running_ = true;
  error_.clear();
  return true;
}

}  // namespace mirelvoss::engine
