// A stand-in application library: it reports over a channel what its entry was given, and
// refuses or throws on request, so that the engine's side of the entry can be checked.

#include <QLabel>
#include <algorithm>
#include <stdexcept>

#include "engine/core/embedding.h"
#include "engine/core/method_channel.h"
#include "engine/engine_view.h"

using namespace mirelvoss::engine;

extern "C" Q_DECL_EXPORT int mirelvoss_app_main(AppEmbedding* embedding) {
  const auto& arguments = embedding->arguments();
  auto has = [&](const char* flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  if (has("--refuse")) return 7;
  if (has("--throw")) throw std::runtime_error("fixture refused to start");

  EngineView::of(*embedding)->setPage(new QLabel("fixture"));
  MethodChannel(embedding->messenger(), "fixture")
      .setMethodCallHandler([embedding](const MethodCall& call, MethodResult result) {
        if (call.method == "arguments") {
          ValueList list(embedding->arguments().begin(), embedding->arguments().end());
          result.success(Value(std::move(list)));
        } else if (call.method == "assets") {
          result.success(Value(embedding->assetsPath()));
        } else if (call.method == "hasPlugin") {
          result.success(Value(embedding->plugins().find(call.arguments.asString()) != nullptr));
        } else {
          result.notImplemented();
        }
      });
  return 0;
}
