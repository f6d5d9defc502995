#pragma once
// Method calls over a named channel with the standard method codec.

#include <functional>
#include <optional>
#include <string>

#include "engine/core/messenger.h"
#include "engine/core/method_codec.h"

namespace mirelvoss::engine {

// A handler's way to answer one call: exactly one of success, error or notImplemented.
// Copies share the answer; later answers are ignored, and a call that is never answered
// is answered as not implemented when the last copy goes.
class MethodResult {
 public:
  explicit MethodResult(BinaryResponder responder) : responder_(std::move(responder)) {}

  void success(const Value& result = Value());
  void error(const std::string& code, const std::optional<std::string>& message = std::nullopt);
  void notImplemented();
  bool answered() const { return responder_.answered(); }

 private:
  BinaryResponder responder_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using MethodReplyCallback = std::function<void(const MethodReply& reply)>;

// A light handle: the messenger must outlive it, and the handler it installs stays with
// the messenger until replaced or removed.
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name)
      : messenger_(&messenger), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Calls a method on the other side. `onReply`, when given, runs once on this side's loop;
  // without it the call is an event whose answer is dropped unread.
  void invokeMethod(const std::string& method, const Value& arguments = Value(),
                    MethodReplyCallback onReply = nullptr) const;
  // Installs the handler of calls from the other side; an empty handler removes it. A call
  // whose bytes do not decode is answered with the error `kMalformedCall`, and a handler
  // that throws before answering with `kHandlerFailed` and the exception's text.
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace mirelvoss::engine
