/*
 * Fixes the binary message format from both sides: values must come back with their kind intact,
 * chosen values must give exact bytes, and damaged input must give a failed result with an error
 * text. A value is a tag byte and its payload, with a size in front of the contents of strings,
 * lists and maps, and numbers have their low byte first. One nested sample message serves the
 * round trip and is then cut and altered at each position.
 */
#include "engine/core/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirelvoss::engine {
namespace {

// Takes ints so that hex values and characters can be mixed in one list without narrowing errors.
// Each is cut to its low byte.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Value roundTrip(const Value& value) {
  auto decoded = decodeMessage(encodeMessage(value));
  EXPECT_TRUE(decoded.ok()) << decoded.error;
  // A failed decode yields this text in place of a value, so the caller's comparison still has
  // something to work on.
  return decoded.value.value_or(Value("<failed>"));
}

// A message of every kind, nested, with doubles at odd offsets.
Value sampleMessage() {
  return Value(ValueMap{
      {"args", ValueList{Value(std::int32_t{7}), Value(std::int64_t{7}), Value(7.0), Value(),
                         Value(true), Value(false)}},
      {"nested", ValueMap{{"list", ValueList{Value("x"), Value(ValueList{Value(-0.5)})}},
                          {"empty", ValueMap{}}}},
      {"text", Value("päivää \xF0\x9F\x98\x80")},
  });
}

TEST(StandardCodec, RoundTripKeepsEveryKindApart) {
  const Value cases[] = {
      Value(),
      Value(true),
      Value(false),
      Value(std::int32_t{0}),
      Value(std::numeric_limits<std::int32_t>::min()),
      Value(std::numeric_limits<std::int32_t>::max()),
      Value(std::int64_t{1}),  // fits in 32 bits and must stay 64
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(3.0),  // a whole double stays a double
      Value(-1.25e-300),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value("Grüße, مرحبا, नमस्ते"),
      Value(ValueList{}),
      Value(ValueMap{}),
      sampleMessage(),
  };
  for (const Value& value : cases) {
    Value back = roundTrip(value);
    // Checked apart from equality, so a 64-bit 1 that came back as a 32-bit 1 fails here whatever
    // == makes of the two.
    EXPECT_EQ(back.kind(), value.kind());
    EXPECT_EQ(back, value);
  }
}

TEST(StandardCodec, ExactBytesOfNumbersAndAlignment) {
  EXPECT_EQ(encodeMessage(Value(std::int32_t{-2})), bytesOf({3, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encodeMessage(Value(std::int64_t{1})), bytesOf({4, 1, 0, 0, 0, 0, 0, 0, 0}));
  // A double's eight bytes start at a multiple of 8 from the start of the message.
  EXPECT_EQ(encodeMessage(Value(1.0)),
            bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // The list header and "a" fill offsets 0 to 4 and the tag 6 is at 5, so two zero bytes of
  // padding bring the double to offset 8.
  EXPECT_EQ(encodeMessage(Value(ValueList{Value("a"), Value(1.0)})),
            bytesOf({12, 2, 7, 1, 'a', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(encodeMessage(Value(ValueMap{{"k", Value(true)}})), bytesOf({13, 1, 7, 1, 'k', 1}));
}

TEST(StandardCodec, SizePrefixesAcrossTheirBoundaries) {
  struct Case {
    std::size_t size;
    Bytes prefix;  // after the tag
  };
  // Sizes up to 253 are one byte. 254 and 255 are markers for a 16-bit and a 32-bit size, so a
  // size of 254 already needs the longer form. 70000 is 0x11170, written as 70 11 01 00.
  const Case cases[] = {
      {0, bytesOf({0})},
      {253, bytesOf({253})},
      {254, bytesOf({254, 254, 0})},
      {255, bytesOf({254, 255, 0})},
      {65535, bytesOf({254, 0xFF, 0xFF})},
      {65536, bytesOf({255, 0, 0, 1, 0})},
      {70000, bytesOf({255, 0x70, 0x11, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Value text(std::string(c.size, 'z'));
    Bytes bytes = encodeMessage(text);
    ASSERT_EQ(bytes.size(), 1 + c.prefix.size() + c.size);
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 1 + c.prefix.size()), c.prefix);
    EXPECT_EQ(roundTrip(text), text);

    // For a list the prefix counts elements, not bytes. Nulls take one byte each, which keeps the
    // largest case small.
    Value list(ValueList(c.size, Value()));
    Bytes listBytes = encodeMessage(list);
    EXPECT_EQ(Bytes(listBytes.begin() + 1, listBytes.begin() + 1 + c.prefix.size()), c.prefix);
    EXPECT_EQ(roundTrip(list), list);
  }
}

TEST(StandardCodec, LongerSizeFormsThanNeededStillDecode) {
  auto decoded = decodeMessage(bytesOf({7, 254, 1, 0, 'a'}));
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(*decoded.value, Value("a"));
}

TEST(StandardCodec, CorruptInputIsAnErrorNotACrash) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The huge counts have only a few bytes behind them, so a count must not be believed before the
  // elements are read. The double lacks its padding: alone it needs 16 bytes, and only 9 are
  // given.
  const Case cases[] = {
      {"empty", {}},
      {"unknown tag 5", bytesOf({5, 0})},
      {"typed list tag 8", bytesOf({8, 0})},
      {"unknown tag 255", bytesOf({255})},
      {"int32 short", bytesOf({3, 1, 2, 3})},
      {"int64 short", bytesOf({4, 1, 2, 3, 4, 5, 6, 7})},
      {"double without padding", bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"string longer than input", bytesOf({7, 5, 'a', 'b'})},
      {"16-bit size cut", bytesOf({7, 254, 1})},
      {"32-bit size cut", bytesOf({12, 255, 1, 0, 0})},
      {"list count beyond input", bytesOf({12, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"map count beyond input", bytesOf({13, 255, 0xFF, 0xFF, 0xFF, 0x7F, 7, 0, 0})},
      {"map key not a string", bytesOf({13, 1, 3, 1, 0, 0, 0, 0})},
      {"map key null", bytesOf({13, 1, 0, 0})},
      {"duplicate map key", bytesOf({13, 2, 7, 1, 'k', 0, 7, 1, 'k', 1})},
      {"trailing bytes", bytesOf({0, 0})},
  };
  for (const Case& c : cases) {
    auto decoded = decodeMessage(c.bytes);
    EXPECT_FALSE(decoded.ok()) << c.name;
    EXPECT_FALSE(decoded.error.empty()) << c.name;
  }
}

TEST(StandardCodec, EveryProperPrefixOfAMessageIsRejected) {
  Bytes whole = encodeMessage(sampleMessage());
  // Starts with the empty prefix and stops one byte short of the whole message, which would be
  // valid.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    auto decoded = decodeMessage(std::span(whole.data(), length));
    EXPECT_FALSE(decoded.ok()) << "prefix of " << length << " bytes";
  }
  // And every byte changed to an unknown tag is either rejected or read as something else,
  // but never read past the end.
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // A fresh copy each time keeps the damage to one byte. The result is not checked, because the
    // new byte may be legal inside a number.
    Bytes changed = whole;
    changed[at] = 0xEE;
    (void)decodeMessage(changed);
  }
}

TEST(StandardCodec, NestingIsBoundedInsteadOfRecursingWithoutEnd) {
  // Each level is a list tag with a count of 1, and a null closes the innermost: depth 2 gives 12
  // 1 12 1 0.
  auto nested = [](int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
      bytes.push_back(12);
      bytes.push_back(1);
    }
    bytes.push_back(0);
    return bytes;
  };
  // The limit itself is still allowed, and one level more is not. All three inputs are otherwise
  // well formed, so only depth can reject them.
  EXPECT_TRUE(decodeMessage(nested(ValueReader::kMaxDepth)).ok());
  EXPECT_FALSE(decodeMessage(nested(ValueReader::kMaxDepth + 1)).ok());
  EXPECT_FALSE(decodeMessage(nested(100000)).ok());
}

}  // namespace
}  // namespace mirelvoss::engine
