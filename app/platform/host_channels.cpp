#include "app/platform/host_channels.h"

#include <QTimer>

namespace mirelvoss {

namespace {

// No host: every message is answered, on the loop, as having no handler.
class NoHostMessenger : public engine::BinaryMessenger {
 public:
  void send(const std::string&, engine::Bytes, engine::BinaryReplyCallback onReply) override {
    if (onReply) QTimer::singleShot(0, [onReply] { onReply(std::nullopt); });
  }
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
};

engine::BinaryMessenger* installed = nullptr;

}  // namespace

void installHostMessenger(engine::BinaryMessenger* messenger) {
  installed = messenger;
}

engine::BinaryMessenger& hostMessenger() {
  static NoHostMessenger none;
  return installed ? *installed : none;
}

}  // namespace mirelvoss
