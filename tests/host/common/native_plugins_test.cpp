/*
 * Checks that registration walks a fixed table of plugin names and not the map of functions it is
 * given. For each name in the table it asks the engine for a registrar, then runs the function
 * carried under that name if there is one. RecordingEngine notes the names asked for, and its
 * registrars share one PluginRegistrar where the test finds the plugins afterwards.
 */
#include "host/common/native_plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelvoss::host {
namespace {

struct RecordingEngine : PluginRegistrars {
  engine::PluginRegistrar plugins;
  std::vector<std::string> asked;
  engine::NamedPluginRegistrar registrarFor(const std::string& name) override {
    asked.push_back(name);
    return {plugins, name};
  }
};

// An empty type of its own, so that a lookup by type can tell this plugin from DeepLinks.
struct Marker : engine::Plugin {};

TEST(NativePlugins, EveryRegistrarIsAskedForInTheTablesOrderAndEachPluginUsesItsOwn) {
  RecordingEngine engine;
  auto links = std::make_shared<engine::DeepLinks>();
  std::vector<std::string> registeredWith;
  std::map<std::string, PluginRegistration> carried{
      {"deep_links",
       [&](engine::NamedPluginRegistrar& r) {
         registeredWith.push_back(r.name());
         r.add(links);
       }},
      {"video_player",
       [&](engine::NamedPluginRegistrar& r) {
         registeredWith.push_back(r.name());
         r.add(std::make_shared<Marker>());
       }},
      {"not_in_the_table", [&](engine::NamedPluginRegistrar& r) { r.add(links); }},
  };
  registerNativePlugins(engine, carried);
  EXPECT_EQ(engine.asked,
            (std::vector<std::string>{"deep_links", "audio_player", "connectivity",
                                      "video_thumbnails", "file_selector", "secure_storage",
                                      "webrtc", "gallery_saver", "livekit_client", "audio_recorder",
                                      "url_launcher", "share", "video_player"}));
  EXPECT_EQ(registeredWith, (std::vector<std::string>{"deep_links", "video_player"}));
  EXPECT_EQ(engine.plugins.find<engine::DeepLinks>("deep_links"), links);
  EXPECT_TRUE(engine.plugins.find<Marker>("video_player"));
  // Its function is in the map, but the table lacks the name, so it never runs.
  EXPECT_FALSE(engine.plugins.find("not_in_the_table"));
}

}  // namespace
}  // namespace mirelvoss::host
