#pragma once
// Small helpers of the record tests.

#include <string>

#include "app/gen/wire.h"

namespace mirelvoss::test {

// The message of the format error that f throws, or "read" when it throws none.
template <class F>
std::string readError(F&& f) {
  try {
    f();
  } catch (const json::FormatError& e) {
    return e.what();
  }
  return "read";
}

inline Json parse(std::string_view text) {
  return Json::parse(text);
}

// A copy of an object with one member set (added at the end when absent) or removed.
inline Json with(Json object, const std::string& key, Json value) {
  object[key] = std::move(value);
  return object;
}
inline Json without(Json object, const std::string& key) {
  object.erase(key);
  return object;
}

}  // namespace mirelvoss::test
