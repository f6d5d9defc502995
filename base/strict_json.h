#pragma once
// Strict readers for decoded JSON. Every wire record reads its fields through these, so
// that a value of the wrong kind always fails the same way:
//   "<label>: expected a string, got <type>"
// where <type> is one of "Null", "bool", "int", "double", "String", "List", "Map".

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The value type's members are compiled once, in strict_json.cpp, rather than in every unit that
// reads or writes JSON: most of the code includes this header, and those copies were a large
// share of the build.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace mirelvoss::json {

using Json = nlohmann::ordered_json;

// The one error of a value that does not read. It carries only its message.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name of a value's kind as the error texts print it.
const char* typeName(const Json& value);

[[noreturn]] void fail(std::string message);
// "<label>: expected <what>, got <type of value>"
[[noreturn]] void failExpected(std::string_view label, std::string_view what, const Json& value);

// A key of an object, or JSON null when it is absent (absent and null read alike).
const Json& field(const Json& object, std::string_view key);
// Whether the object holds the key at all (null included).
bool has(const Json& object, std::string_view key);
// Whether the object holds every one of the keys (null included); false for a non-object.
bool hasAll(const Json& object, std::initializer_list<std::string_view> keys);

const std::string& readString(const Json& value, std::string_view label);
// A whole number, or a finite real number without a fractional part (3.0 reads as 3).
std::int64_t readInt(const Json& value, std::string_view label);
// What readInt reads, or nothing where it would fail: for readers that take a default
// instead, so that every whole number of the wire reads alike.
std::optional<std::int64_t> wholeNumber(const Json& value);
bool readBool(const Json& value, std::string_view label);
// A string or any number, returned unchanged.
const Json& readStringOrNum(const Json& value, std::string_view label);
const Json& readMap(const Json& value, std::string_view label);
// True only for exactly the boolean true; never fails.
inline bool readFlag(const Json& value) {
  return value.is_boolean() && value.get<bool>();
}

template <class Reader>
auto readList(const Json& value, std::string_view label, Reader&& element)
    -> std::vector<std::decay_t<decltype(element(value))>> {
  if (!value.is_array()) failExpected(label, "a list", value);
  std::vector<std::decay_t<decltype(element(value))>> out;
  out.reserve(value.size());
  for (const Json& item : value) out.push_back(element(item));
  return out;
}

// Null reads as nothing; anything else goes through the reader.
template <class Reader>
auto readOrNull(const Json& value, Reader&& reader)
    -> std::optional<std::decay_t<decltype(reader(value))>> {
  if (value.is_null()) return std::nullopt;
  return reader(value);
}

}  // namespace mirelvoss::json
