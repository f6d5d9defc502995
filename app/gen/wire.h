#pragma once
// What every wire record shares: the JSON value type and the wrapper that tells a key present
// with null apart from an absent one.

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
