#pragma once
// GStreamer builds its plugin registry on first use, in the user's cache folder; on a fresh
// install that takes seconds, which the first call would otherwise wait for before any sound.
// Once the window has first been shown, the work runs on a worker thread, off the start-up's
// path; a call that comes sooner waits for it to finish instead of starting it again.
//
//   warmUpMediaAfterShow(root);   // the window's root widget

#include <functional>

#include <QObject>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss {

void warmUpMediaAfterShow(QObject* window, std::function<void()> work = ensureGstreamer);

}  // namespace mirelvoss
