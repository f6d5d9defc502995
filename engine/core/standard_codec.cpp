/*
 * Writes values as tagged bytes and reads them back. `writeValue` and `readValueAt` recurse
 * through lists and maps and must mirror each other case by case, including the padding before a
 * double. The reader moves one position forward through the input and checks the bytes left before
 * taking them; the first failure records its reason and position, and false then passes up through
 * every level.
 */
#include "engine/core/standard_codec.h"

#include <bit>
#include <limits>
#include <stdexcept>

namespace mirelvoss::engine {

namespace {

// These numbers are the wire format, so both sides must agree on them. Numbers without a name
// here, such as 5, are refused by the reader.
enum Tag : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kString = 7,
  kList = 12,
  kMap = 13,
};

// These two first bytes announce a wider size, which leaves 0 to 253 for sizes held in the byte
// itself.
constexpr std::uint8_t kSize16 = 254;
constexpr std::uint8_t kSize32 = 255;

}  // namespace

Bytes encodeMessage(const Value& value) {
  Bytes out;
  ValueWriter(out).writeValue(value);
  return out;
}

Decoded<Value> decodeMessage(std::span<const std::uint8_t> bytes) {
  ValueReader reader(bytes);
  Value value;
  if (!reader.readValue(value) || !reader.expectEnd()) {
    return Decoded<Value>::failure(reader.error());
  }
  return Decoded<Value>{std::move(value), {}};
}

void ValueWriter::writeValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      writeByte(kNull);
      return;
    case Value::Kind::Bool:
      writeByte(value.asBool() ? kTrue : kFalse);
      return;
    case Value::Kind::Int32:
      writeByte(kInt32);
      writeLittleEndian(static_cast<std::uint32_t>(value.asInt32()), 4);
      return;
    case Value::Kind::Int64:
      writeByte(kInt64);
      writeLittleEndian(static_cast<std::uint64_t>(value.asInt64()), 8);
      return;
    case Value::Kind::Double:
      writeByte(kDouble);
      // Padding comes after the tag: in a message that is one double, the tag is at 0, zeros at 1
      // to 7 and the bits from 8.
      alignTo(8);
      writeLittleEndian(std::bit_cast<std::uint64_t>(value.asDouble()), 8);
      return;
    case Value::Kind::String: {
      const std::string& text = value.asString();
      writeByte(kString);
      writeSize(text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return;
    }
    case Value::Kind::List:
      writeByte(kList);
      writeSize(value.asList().size());
      for (const Value& item : value.asList()) writeValue(item);
      return;
    case Value::Kind::Map:
      writeByte(kMap);
      writeSize(value.asMap().size());
      for (const auto& [key, item] : value.asMap()) {
        // A key is written just like a string value, which lets the reader use `readValueAt` for
        // it. Entries come out in the map's key order.
        writeByte(kString);
        writeSize(key.size());
        out_.insert(out_.end(), key.begin(), key.end());
        writeValue(item);
      }
      return;
  }
}

// Uses the shortest form: 200 is the single byte 200, while 300 is 254, 44, 1.
void ValueWriter::writeSize(std::size_t size) {
  if (size < kSize16) {
    writeByte(static_cast<std::uint8_t>(size));
  } else if (size <= std::numeric_limits<std::uint16_t>::max()) {
    writeByte(kSize16);
    writeLittleEndian(size, 2);
  } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
    writeByte(kSize32);
    writeLittleEndian(size, 4);
  } else {
    throw std::length_error("a channel value is larger than 4 GiB");
  }
}

void ValueWriter::writeLittleEndian(std::uint64_t bits, int byteCount) {
  for (int i = 0; i < byteCount; ++i) writeByte(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void ValueWriter::alignTo(std::size_t alignment) {
  while (out_.size() % alignment != 0) writeByte(0);
}

bool ValueReader::fail(std::string why) {
  // Callers further up may fail again, so the first reason is kept, being the closest to the
  // cause.
  if (error_.empty()) error_ = std::move(why) + " at byte " + std::to_string(position_);
  return false;
}

bool ValueReader::readByte(std::uint8_t& byte) {
  if (remaining() < 1) return fail("truncated");
  byte = bytes_[position_++];
  return true;
}

bool ValueReader::expectEnd() {
  return atEnd() || fail("trailing bytes");
}

bool ValueReader::readValue(Value& value) {
  return readValueAt(value, 0);
}

bool ValueReader::readLittleEndian(std::uint64_t& bits, int byteCount) {
  // Checked for the whole number at once, so a truncated one consumes nothing.
  if (remaining() < static_cast<std::size_t>(byteCount)) return fail("truncated");
  bits = 0;
  for (int i = 0; i < byteCount; ++i) {
    bits |= static_cast<std::uint64_t>(bytes_[position_++]) << (8 * i);
  }
  return true;
}

bool ValueReader::readSize(std::size_t& size) {
  std::uint8_t first = 0;
  if (!readByte(first)) return false;
  // Below 254 the first byte is the size; otherwise `readLittleEndian` overwrites it with the
  // wider number.
  std::uint64_t bits = first;
  if (first == kSize16 && !readLittleEndian(bits, 2)) return false;
  if (first == kSize32 && !readLittleEndian(bits, 4)) return false;
  size = static_cast<std::size_t>(bits);
  return true;
}

bool ValueReader::skipAlignment(std::size_t alignment) {
  // At position 1 this gives 7. The outer remainder turns 8 into 0 when the position is already
  // aligned.
  std::size_t padding = (alignment - position_ % alignment) % alignment;
  if (remaining() < padding) return fail("truncated");
  position_ += padding;
  return true;
}

// The outermost value has depth 0, and items, map keys and map values are one deeper than their
// container. `value` is assigned once its reading has succeeded, so a failure leaves it as it was.
bool ValueReader::readValueAt(Value& value, int depth) {
  if (depth > kMaxDepth) return fail("nested too deeply");
  std::uint8_t tag = 0;
  if (!readByte(tag)) return false;
  switch (tag) {
    case kNull:
      value = Value();
      return true;
    case kTrue:
    case kFalse:
      value = Value(tag == kTrue);
      return true;
    case kInt32: {
      std::uint64_t bits = 0;
      if (!readLittleEndian(bits, 4)) return false;
      value = Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
      return true;
    }
    case kInt64: {
      std::uint64_t bits = 0;
      if (!readLittleEndian(bits, 8)) return false;
      value = Value(static_cast<std::int64_t>(bits));
      return true;
    }
    case kDouble: {
      std::uint64_t bits = 0;
      if (!skipAlignment(8) || !readLittleEndian(bits, 8)) return false;
      value = Value(std::bit_cast<double>(bits));
      return true;
    }
    case kString: {
      std::size_t size = 0;
      if (!readSize(size)) return false;
      // Must come before the string is built, since `size` is taken from the input.
      if (remaining() < size) return fail("truncated string");
      const char* start = reinterpret_cast<const char*>(bytes_.data() + position_);
      value = Value(std::string(start, size));
      position_ += size;
      return true;
    }
    case kList: {
      std::size_t count = 0;
      if (!readSize(count)) return false;
      // Every element takes at least its tag byte; a count beyond that is a lie.
      if (remaining() < count) return fail("truncated list");
      ValueList items(count);
      for (Value& item : items) {
        if (!readValueAt(item, depth + 1)) return false;
      }
      value = Value(std::move(items));
      return true;
    }
    case kMap: {
      std::size_t count = 0;
      if (!readSize(count)) return false;
      // An entry needs at least a tag for its key and one for its value. Dividing the bytes left
      // avoids the overflow that doubling `count` could cause; with 5 bytes left, 2 entries pass
      // and 3 do not.
      if (remaining() / 2 < count) return fail("truncated map");
      ValueMap entries;
      for (std::size_t i = 0; i < count; ++i) {
        Value key;
        std::size_t keyAt = position_;
        if (!readValueAt(key, depth + 1)) return false;
        if (!key.isString()) {
          // Steps back so that the error names the byte where the key starts, not the one after
          // it.
          position_ = keyAt;
          return fail("map key is not a string");
        }
        Value item;
        if (!readValueAt(item, depth + 1)) return false;
        // `emplace` does not replace an existing entry, and its false result reveals the repeated
        // key.
        if (!entries.emplace(key.asString(), std::move(item)).second) {
          position_ = keyAt;
          return fail("duplicate map key");
        }
      }
      value = Value(std::move(entries));
      return true;
    }
    default:
      // Undoes the tag's read so the error gives its own position: a first byte of 9 reports
      // "unknown type tag 9 at byte 0".
      --position_;
      return fail("unknown type tag " + std::to_string(tag));
  }
}

}  // namespace mirelvoss::engine
