#pragma once
// What every wire record shares: the JSON value type and the wrapper that tells a key present
// with null apart from an absent one.
//
// The records themselves (app/gen/protocol.h, api.h, live.h) are generated from wire.schema.
// Each has `static T fromJson(const Json&)`, which fails with json::FormatError, and
// `Json toJson() const`, which writes the union's key first and the rest in table order.
// `fromJson(Json&&)` reads the same but moves strings out of the value it is given.
// Presence classes map to: required -> T; nullable and optional -> std::optional<T>;
// present-or-absent -> std::optional<Nullable<T>>; flag -> bool; fixed -> no member.

#include <optional>

#include "base/strict_json.h"

namespace mirelvoss {

using Json = json::Json;

// A field that may be absent, present with null, or present with a value. The field itself is
// a std::optional<Nullable<T>>: no wrapper means the key was absent.
template <class T>
struct Nullable {
  std::optional<T> value;
};

}  // namespace mirelvoss
