#pragma once
// The in-process meeting point of the host and the application: two messenger ends, where
// what one end sends on a channel reaches the handler the other end set for that channel.
// A message is delivered on the receiving end's loop and its reply on the sending end's,
// both posted, never run inside the call that caused them.

#include <memory>

#include "engine/core/messenger.h"

namespace mirelvoss::engine {

class MessengerHub {
 public:
  // Both ends on one loop, as in a host whose window thread also runs the application.
  explicit MessengerHub(TaskRunner& runner) : MessengerHub(runner, runner) {}
  // The runners must outlive the hub. Work still queued when the hub goes is dropped.
  MessengerHub(TaskRunner& hostRunner, TaskRunner& appRunner);
  ~MessengerHub();

  MessengerHub(const MessengerHub&) = delete;
  MessengerHub& operator=(const MessengerHub&) = delete;

  BinaryMessenger& hostEnd();
  BinaryMessenger& appEnd();

 private:
  struct Shared;
  class End;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<End> host_;
  std::unique_ptr<End> app_;
};

}  // namespace mirelvoss::engine
