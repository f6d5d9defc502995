/*
 * Checks fixed members and views string members for the generated records.
 */
#include "app/gen/record_io.h"

namespace mirelvoss::io {

void expectFixed(const Json& value, const Json& expected, const char* label) {
  // Numbers compare by value, so a decoded unsigned 1 equals a signed 1.
  if (value == expected) return;
  json::fail(std::string(label) + ": expected " + expected.dump());
}

std::string_view textOf(const Json& object, std::string_view key) {
  const Json& value = json::field(object, key);
  // The view borrows the member's string, so it must not outlive it.
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                           : std::string_view();
}

}  // namespace mirelvoss::io
