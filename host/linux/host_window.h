#pragma once
// The host's one window: frameless, holding the engine's view, and the host's end of the
// window and drop channels.

#include <QWidget>

#include "engine/core/method_channel.h"
#include "engine/engine_view.h"

namespace mirelvoss::host {

inline constexpr char kWindowTitle[] = "Mirelvoss";
inline constexpr char kWindowChannel[] = "mirelvoss/window";
inline constexpr char kDropChannel[] = "mirelvoss/drop";

class HostWindow : public QWidget {
  Q_OBJECT

 public:
  // Takes the engine's view into the window and opens the channels on the engine's host end.
  HostWindow(engine::EngineView* view, engine::BinaryMessenger& messenger);

  const engine::MethodChannel& windowChannel() const { return windowChannel_; }
  const engine::MethodChannel& dropChannel() const { return dropChannel_; }

 private:
  engine::MethodChannel windowChannel_;
  engine::MethodChannel dropChannel_;
};

}  // namespace mirelvoss::host
