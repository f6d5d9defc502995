/*
 * Converts calls and reply envelopes to bytes and back, using one `ValueWriter` or `ValueReader`
 * for a whole message so that positions, and with them the padding of doubles, agree on both
 * sides. Decoding reports bad bytes in its return value: a failed `Decoded` for a call, an error
 * reply for an envelope.
 */
#include "engine/core/method_codec.h"

namespace mirelvoss::engine {

namespace {

constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;

}  // namespace

MethodReply MethodReply::success(Value value) {
  MethodReply reply(Kind::Success);
  reply.value_ = std::move(value);
  return reply;
}

MethodReply MethodReply::error(std::string code, std::optional<std::string> message) {
  MethodReply reply(Kind::Error);
  reply.errorCode_ = std::move(code);
  reply.errorMessage_ = std::move(message);
  return reply;
}

// Method "go" with null arguments becomes 7, 2, 'g', 'o', 0: string tag, size, text, null tag.
Bytes encodeMethodCall(const MethodCall& call) {
  Bytes out;
  ValueWriter writer(out);
  writer.writeValue(Value(call.method));
  writer.writeValue(call.arguments);
  return out;
}

Decoded<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes) {
  ValueReader reader(bytes);
  Value method;
  Value arguments;
  if (!reader.readValue(method)) return Decoded<MethodCall>::failure(reader.error());
  if (!method.isString()) return Decoded<MethodCall>::failure("method name is not a string");
  // `expectEnd` also refuses a call with bytes left after its arguments.
  if (!reader.readValue(arguments) || !reader.expectEnd()) {
    return Decoded<MethodCall>::failure(reader.error());
  }
  return Decoded<MethodCall>{MethodCall{method.asString(), std::move(arguments)}, {}};
}

Bytes encodeSuccessEnvelope(const Value& result) {
  Bytes out;
  ValueWriter writer(out);
  // This byte counts for alignment: a double result has its tag at 1, padding at 2 to 7 and its
  // bits at 8 to 15.
  writer.writeByte(kSuccessEnvelope);
  writer.writeValue(result);
  return out;
}

Bytes encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message) {
  Bytes out;
  ValueWriter writer(out);
  writer.writeByte(kErrorEnvelope);
  writer.writeValue(Value(code));
  writer.writeValue(message ? Value(*message) : Value());
  writer.writeValue(Value());
  return out;
}

MethodReply decodeEnvelope(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return MethodReply::notImplemented();
  ValueReader reader(bytes);
  std::uint8_t kind = 0;
  // Cannot fail, as empty input returned above.
  reader.readByte(kind);
  if (kind == kSuccessEnvelope) {
    Value result;
    if (reader.readValue(result) && reader.expectEnd())
      return MethodReply::success(std::move(result));
    return MethodReply::error(kMalformedReply, reader.error());
  }
  if (kind == kErrorEnvelope) {
    Value code;
    Value message;
    Value details;
    // The details must decode for the envelope to be accepted, but their value is then dropped.
    if (!reader.readValue(code) || !reader.readValue(message) || !reader.readValue(details) ||
        !reader.expectEnd()) {
      return MethodReply::error(kMalformedReply, reader.error());
    }
    if (!code.isString() || !(message.isString() || message.isNull())) {
      return MethodReply::error(kMalformedReply, "error envelope of the wrong kinds");
    }
    std::optional<std::string> text;
    // A null message stays nullopt, while an empty string is kept as a message.
    if (message.isString()) text = message.asString();
    return MethodReply::error(code.asString(), std::move(text));
  }
  return MethodReply::error(kMalformedReply, "unknown envelope " + std::to_string(kind));
}

}  // namespace mirelvoss::engine
