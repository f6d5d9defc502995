#pragma once
// The standard method codec over the standard codec. A call is the method name (a string
// value) followed by the argument value. A reply envelope is the byte 0 and the result, or
// the byte 1 and the error's code (string), message (string or null) and details (null).
// An empty reply means the receiver does not implement the method.

#include <optional>
#include <string>

#include "engine/core/standard_codec.h"
#include "engine/core/value.h"

namespace mirelvoss::engine {

struct MethodCall {
  std::string method;
  Value arguments;
};

// What the caller of a method gets back. `NoHandler` means nobody listens on the channel
// at all, which is not the same as a listener that does not know the method.
class MethodReply {
 public:
  enum class Kind { Success, Error, NotImplemented, NoHandler };

  static MethodReply success(Value value);
  static MethodReply error(std::string code, std::optional<std::string> message = std::nullopt);
  static MethodReply notImplemented() { return MethodReply(Kind::NotImplemented); }
  static MethodReply noHandler() { return MethodReply(Kind::NoHandler); }

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::Success; }
  bool isError() const { return kind_ == Kind::Error; }
  bool isNotImplemented() const { return kind_ == Kind::NotImplemented; }
  bool isNoHandler() const { return kind_ == Kind::NoHandler; }

  // The result of a success; null otherwise.
  const Value& value() const { return value_; }
  // The code and message of an error; empty otherwise.
  const std::string& errorCode() const { return errorCode_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }

 private:
  explicit MethodReply(Kind kind) : kind_(kind) {}

  Kind kind_;
  Value value_;
  std::string errorCode_;
  std::optional<std::string> errorMessage_;
};

// The error codes the channel layer answers with by itself: bytes that do not decode, and a
// handler that threw instead of answering.
inline constexpr char kMalformedCall[] = "malformed-call";
inline constexpr char kMalformedReply[] = "malformed-reply";
inline constexpr char kHandlerFailed[] = "handler-failed";

Bytes encodeMethodCall(const MethodCall& call);
Decoded<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes);

Bytes encodeSuccessEnvelope(const Value& result);
Bytes encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message);
// An empty reply is not implemented; bytes that are no envelope give a `kMalformedReply`
// error. Never `NoHandler`: that is the messenger's to say.
MethodReply decodeEnvelope(std::span<const std::uint8_t> bytes);

}  // namespace mirelvoss::engine
