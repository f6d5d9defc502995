/*
 * Walks the fixed plug-in table and calls the registration carried under each name with that
 * name's registrar.
 */
#include "host/common/native_plugins.h"

namespace mirelvoss::host {

void registerNativePlugins(PluginRegistrars& engine,
                           const std::map<std::string, PluginRegistration>& carried) {
  for (const char* name : kNativePlugins) {
    engine::NamedPluginRegistrar registrar = engine.registrarFor(name);
    const auto registration = carried.find(name);
    // Calling an empty std::function would throw, so such an entry counts as not carried.
    if (registration != carried.end() && registration->second) registration->second(registrar);
  }
}

}  // namespace mirelvoss::host
