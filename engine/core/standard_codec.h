#pragma once
// The standard binary codec of the channels. One type tag byte per value, little-endian
// numbers, sizes prefixed (one byte below 254; 254 then 16 bits; 255 then 32 bits), doubles
// aligned to 8 bytes from the start of the message, strings as UTF-8 bytes, lists and maps
// by count. Decoding never throws and never trusts a size it has not got the bytes for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/value.h"

namespace mirelvoss::engine {

using Bytes = std::vector<std::uint8_t>;

// The outcome of decoding: the value, or why the bytes are not a message.
template <class T>
struct Decoded {
  std::optional<T> value;
  std::string error;

  bool ok() const { return value.has_value(); }
  static Decoded failure(std::string why) { return Decoded{std::nullopt, std::move(why)}; }
};

// The whole message is one value.
Bytes encodeMessage(const Value& value);
Decoded<Value> decodeMessage(std::span<const std::uint8_t> bytes);

// Appends values to a message. Positions (for the alignment of doubles) count from the
// start of `out`, so one writer composes a whole message of several values.
class ValueWriter {
 public:
  explicit ValueWriter(Bytes& out) : out_(out) {}

  void writeByte(std::uint8_t byte) { out_.push_back(byte); }
  void writeValue(const Value& value);

 private:
  void writeSize(std::size_t size);
  void writeLittleEndian(std::uint64_t bits, int byteCount);
  void alignTo(std::size_t alignment);

  Bytes& out_;
};

// Reads values from a message. Every read gives false on bad input and keeps the first
// error; positions count from the start of the span, which must be the message's start.
class ValueReader {
 public:
  // Deeper nesting than this is refused rather than recursed into.
  static constexpr int kMaxDepth = 128;

  explicit ValueReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool readByte(std::uint8_t& byte);
  bool readValue(Value& value);
  bool atEnd() const { return position_ == bytes_.size(); }
  std::size_t position() const { return position_; }
  const std::string& error() const { return error_; }

  // Fails with "trailing bytes" unless the whole input was read.
  bool expectEnd();

 private:
  bool readValueAt(Value& value, int depth);
  bool readSize(std::size_t& size);
  bool readLittleEndian(std::uint64_t& bits, int byteCount);
  bool skipAlignment(std::size_t alignment);
  bool fail(std::string why);
  std::size_t remaining() const { return bytes_.size() - position_; }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::string error_;
};

}  // namespace mirelvoss::engine
