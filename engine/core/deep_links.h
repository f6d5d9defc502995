#pragma once
// The deep-link plug-in: the links the program was opened with and those that a later
// start of the program handed over to this one. The host registers one under
// `kDeepLinksPlugin` and opens links on it; the application listens. Everything on the
// event loop's thread.

#include <functional>
#include <string>
#include <vector>

#include "engine/core/embedding.h"

namespace mirelvoss::engine {

inline constexpr char kDeepLinksPlugin[] = "deep_links";

class DeepLinks : public Plugin {
 public:
  using Listener = std::function<void(const std::string& link)>;

  // Delivers the link to the listener, or keeps it until there is one.
  void open(const std::string& link);
  // Replaces the listener; links kept so far reach it first, in the order opened.
  void listen(Listener listener);

 private:
  std::vector<std::string> kept_;
  Listener listener_;
};

}  // namespace mirelvoss::engine
