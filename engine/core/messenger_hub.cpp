/*
 * Carries messages between two ends that share one record of runners and handlers, indexed by
 * side. `send` posts a task to the other side's runner; that task looks up the handler and gives
 * it a responder, whose answer is posted back to the sender's runner. The ends and the queued
 * tasks hold the record weakly, so a task that runs after the hub is gone does nothing.
 */
#include "engine/core/messenger_hub.h"

#include <map>

namespace mirelvoss::engine {

namespace {
enum Side { kHost = 0, kApp = 1 };
}

struct MessengerHub::Shared {
  TaskRunner* runners[2];
  std::map<std::string, BinaryMessageHandler> handlers[2];
};

class MessengerHub::End : public BinaryMessenger {
 public:
  End(std::weak_ptr<Shared> shared, Side side) : shared_(std::move(shared)), side_(side) {}

  void send(const std::string& channel, Bytes message, BinaryReplyCallback onReply) override {
    auto shared = shared_.lock();
    if (!shared) return;
    Side to = side_ == kHost ? kApp : kHost;
    shared->runners[to]->post([weak = shared_, from = side_, to, channel,
                               message = std::move(message), onReply = std::move(onReply)] {
      auto shared = weak.lock();
      if (!shared) return;
      // An answer may come long after this task has ended, so the hub is locked again here instead
      // of being kept alive by the responder.
      auto answer = [weak, from, onReply](BinaryReply reply) {
        auto shared = weak.lock();
        if (!shared || !onReply) return;
        shared->runners[from]->post([onReply, reply = std::move(reply)] { onReply(reply); });
      };
      // Looked up at delivery, so a handler set while the message was queued still gets it.
      auto found = shared->handlers[to].find(channel);
      if (found == shared->handlers[to].end()) {
        answer(std::nullopt);
        return;
      }
      // A copy: the handler may replace itself while it runs.
      BinaryMessageHandler handler = found->second;
      handler(message, BinaryResponder([answer](Bytes bytes) { answer(std::move(bytes)); }));
    });
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    auto shared = shared_.lock();
    if (!shared) return;
    if (handler) {
      shared->handlers[side_][channel] = std::move(handler);
    } else {
      shared->handlers[side_].erase(channel);
    }
  }

 private:
  std::weak_ptr<Shared> shared_;
  Side side_;
};

// `shared_` is declared before the ends, so it exists when they take their weak pointers.
MessengerHub::MessengerHub(TaskRunner& hostRunner, TaskRunner& appRunner)
    : shared_(std::make_shared<Shared>(Shared{{&hostRunner, &appRunner}, {}})),
      host_(std::make_unique<End>(shared_, kHost)),
      app_(std::make_unique<End>(shared_, kApp)) {}

MessengerHub::~MessengerHub() = default;

BinaryMessenger& MessengerHub::hostEnd() {
  return *host_;
}
BinaryMessenger& MessengerHub::appEnd() {
  return *app_;
}

}  // namespace mirelvoss::engine
