/*
 * Keeps shared plug-ins in a map by name; the first one added under a name stays, and unknown
 * names give null.
 */
#include "engine/core/embedding.h"

namespace mirelvoss::engine {

bool PluginRegistrar::add(const std::string& name, std::shared_ptr<Plugin> plugin) {
  if (!plugin) return false;
  return plugins_.emplace(name, std::move(plugin)).second;
}

std::shared_ptr<Plugin> PluginRegistrar::find(const std::string& name) const {
  auto found = plugins_.find(name);
  return found == plugins_.end() ? nullptr : found->second;
}

}  // namespace mirelvoss::engine
