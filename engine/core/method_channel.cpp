/*
 * Turns method calls into channel messages and reply bytes back into `MethodReply` values. The
 * calling side encodes the call and wraps its callback in a decoder; the receiving side installs a
 * lambda that decodes the call and runs the handler with a `MethodResult`.
 */
#include "engine/core/method_channel.h"

#include <exception>

namespace mirelvoss::engine {

void MethodResult::success(const Value& result) {
  // The check spares encoding a late answer, which `reply` would refuse anyway.
  if (!answered()) responder_.reply(encodeSuccessEnvelope(result));
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message) {
  if (!answered()) responder_.reply(encodeErrorEnvelope(code, message));
}

void MethodResult::notImplemented() {
  responder_.reply(Bytes());
}

void MethodChannel::invokeMethod(const std::string& method, const Value& arguments,
                                 MethodReplyCallback onReply) const {
  BinaryReplyCallback onBytes;
  if (onReply) {
    onBytes = [onReply = std::move(onReply)](const BinaryReply& reply) {
      // No reply at all means no handler; an empty reply goes to `decodeEnvelope`, which reads it
      // as not implemented.
      onReply(reply ? decodeEnvelope(*reply) : MethodReply::noHandler());
    };
  }
  messenger_->send(name_, encodeMethodCall(MethodCall{method, arguments}), std::move(onBytes));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_->setMessageHandler(name_, nullptr);
    return;
  }
  messenger_->setMessageHandler(
      name_, [handler = std::move(handler)](const Bytes& message, BinaryResponder responder) {
        MethodResult result(std::move(responder));
        auto call = decodeMethodCall(message);
        if (!call.ok()) {
          result.error(kMalformedCall, call.error);
          return;
        }
        // An exception must not reach the event loop; the caller learns of it instead.
        try {
          // The handler gets a copy, so `result` can still answer in the catch; if the handler
          // answered before throwing, that answer stands.
          handler(*call.value, result);
        } catch (const std::exception& failure) {
          result.error(kHandlerFailed, std::string(failure.what()));
        }
      });
}

}  // namespace mirelvoss::engine
