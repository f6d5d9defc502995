/*
 * Shares one answered flag among copies of a responder.
 */
#include "engine/core/messenger.h"

namespace mirelvoss::engine {

struct BinaryResponder::State {
  Send send;
  bool answered = false;

  ~State() {
    if (!answered && send) send(Bytes());
  }
};

BinaryResponder::BinaryResponder(Send send) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}

bool BinaryResponder::reply(Bytes bytes) {
  if (!state_ || state_->answered) return false;
  // Set before sending, so a reply made from inside `send` is refused.
  state_->answered = true;
  if (state_->send) state_->send(std::move(bytes));
  return true;
}

bool BinaryResponder::answered() const {
  // A default-constructed responder has no state and counts as answered.
  return !state_ || state_->answered;
}

}  // namespace mirelvoss::engine
