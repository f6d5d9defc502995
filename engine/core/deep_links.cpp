/*
 * Hands links to one listener, queuing them while there is none; setting an empty listener makes
 * later links queue again.
 */
#include "engine/core/deep_links.h"

namespace mirelvoss::engine {

void DeepLinks::open(const std::string& link) {
  if (listener_) {
    listener_(link);
  } else {
    kept_.push_back(link);
  }
}

void DeepLinks::listen(Listener listener) {
  listener_ = std::move(listener);
  if (!listener_) return;
  // The queue is emptied before delivery, so links opened by the listener cannot change the list
  // being walked.
  auto kept = std::move(kept_);
  kept_.clear();
  for (const auto& link : kept) listener_(link);
}

}  // namespace mirelvoss::engine
