#pragma once
// The native plug-ins the host registers with the engine, in this fixed order, each with the
// registrar the engine hands out for the plug-in's own name. The plug-ins are libraries of
// their own; a build registers those it carries and asks the engine for every registrar in
// the same order either way.

#include <functional>
#include <map>
#include <string>

#include "engine/core/deep_links.h"
#include "engine/core/embedding.h"

namespace mirelvoss::host {

inline constexpr const char* kNativePlugins[] = {
    engine::kDeepLinksPlugin,  // deep links and the single-instance hand-over
    "audio_player",
    "connectivity",
    "video_thumbnails",
    "file_selector",  // the file picker and the save dialog
    "secure_storage",
    "webrtc",          // the native half of the real-time media client
    "gallery_saver",   // saving to the picture gallery
    "livekit_client",  // the native half of the room client
    "audio_recorder",
    "url_launcher",
    "share",
    "video_player",
};

// Hands out the registrar for one plug-in name (the engine).
class PluginRegistrars {
 public:
  virtual engine::NamedPluginRegistrar registrarFor(const std::string& name) = 0;

 protected:
  ~PluginRegistrars() = default;
};

// A plug-in's registration: a plain call without a result.
using PluginRegistration = std::function<void(engine::NamedPluginRegistrar&)>;

// Asks the engine for each plug-in's registrar in the table's order and registers the
// plug-ins this build carries (by name) with theirs.
void registerNativePlugins(PluginRegistrars& engine,
                           const std::map<std::string, PluginRegistration>& carried);

}  // namespace mirelvoss::host
