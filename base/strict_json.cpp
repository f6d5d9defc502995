/*
 * Checks the kind of a decoded JSON value and hands back its content. The strict readers test
 * first and leave the error to failExpected, which takes the kind's name from typeName and throws
 * FormatError; the lookups and wholeNumber report absence in their result instead. Readers that
 * return a reference copy nothing, so the Json passed in must outlive it.
 */
#include "base/strict_json.h"

#include <cmath>
#include <limits>

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace mirelvoss::json {

const char* typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "Null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "double";
    case Json::value_t::string:
      return "String";
    case Json::value_t::array:
    case Json::value_t::binary:
      return "List";
    case Json::value_t::object:
      return "Map";
  }
  return "Null";
}

void fail(std::string message) {
  throw FormatError(std::move(message));
}

void failExpected(std::string_view label, std::string_view what, const Json& value) {
  std::string message;
  // The fixed text takes 17 characters and the longest type name 6, so 24 spare ones avoid a
  // second allocation.
  message.reserve(label.size() + what.size() + 24);
  message.append(label).append(": expected ").append(what).append(", got ").append(typeName(value));
  throw FormatError(message);
}

// The shared static null keeps the returned reference valid after the call; a strict reader given
// it fails with "got Null".
const Json& field(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

bool has(const Json& object, std::string_view key) {
  return object.is_object() && object.find(key) != object.end();
}

bool hasAll(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return false;
  // An empty key list gives true for any object.
  for (std::string_view key : keys)
    if (object.find(key) == object.end()) return false;
  return true;
}

const std::string& readString(const Json& value, std::string_view label) {
  if (!value.is_string()) failExpected(label, "a string", value);
  return value.get_ref<const std::string&>();
}

std::optional<std::int64_t> wholeNumber(const Json& value) {
  // is_number_integer also holds for unsigned values, so they are excluded here; otherwise 2^63
  // would come out negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // 9223372036854775807 passes; one more falls through to nullopt.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  } else if (value.is_number_float()) {
    // The range is tested before the cast, which is undefined for a double that does not fit; 3.5
    // differs from its truncation 3 and gives nullopt.
    double d = value.get<double>();
    // 2^63 is the first double past the range; -2^63 itself fits.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::int64_t readInt(const Json& value, std::string_view label) {
  if (const std::optional<std::int64_t> whole = wholeNumber(value)) return *whole;
  failExpected(label, "a whole number", value);
}

bool readBool(const Json& value, std::string_view label) {
  if (!value.is_boolean()) failExpected(label, "a boolean", value);
  return value.get<bool>();
}

const Json& readStringOrNum(const Json& value, std::string_view label) {
  if (!value.is_string() && !value.is_number()) failExpected(label, "a string or a number", value);
  return value;
}

const Json& readMap(const Json& value, std::string_view label) {
  if (!value.is_object()) failExpected(label, "an object", value);
  return value;
}

}  // namespace mirelvoss::json
