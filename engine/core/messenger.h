#pragma once
// Named binary channels between the host and the application. Everything here runs on one
// event loop per side; delivery always goes through that loop's task runner, so a handler
// never runs inside `send`, nor a reply callback inside the call that answered.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/standard_codec.h"

namespace mirelvoss::engine {

// Posts work to run later on one event loop, in the order posted. Implemented by each
// engine over its own loop (Qt's, or a window thread's message queue).
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(std::function<void()> task) = 0;
};

// The bytes a sender gets back: nullopt when nobody handles the channel; otherwise the
// receiver's reply, which may be empty.
using BinaryReply = std::optional<Bytes>;
using BinaryReplyCallback = std::function<void(BinaryReply)>;

// The receiver's way to answer one message. Copies share one answer: the first `reply`
// is sent, later ones are ignored, and when the last copy goes without any reply an empty
// one is sent, so a sender never waits forever.
class BinaryResponder {
 public:
  using Send = std::function<void(Bytes)>;

  BinaryResponder() = default;
  explicit BinaryResponder(Send send);

  // False when this message was answered already.
  bool reply(Bytes bytes);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryResponder reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message on a channel; `onReply`, when given, is called once on this side's
  // loop with the other side's answer.
  virtual void send(const std::string& channel, Bytes message,
                    BinaryReplyCallback onReply = nullptr) = 0;
  // Installs the handler of messages on a channel; an empty handler removes it.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace mirelvoss::engine
