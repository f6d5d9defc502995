#pragma once
// Identifiers, secrets and times as the service writes them.

#include <cstdint>
#include <string>
#include <string_view>

namespace mirelvoss::localservice {

// A random UUID (version 4), lower case: the form of every server id.
std::string newId();
// 32 random bytes from the system's secure source, as 64 hexadecimal digits.
std::string newToken();
// The SHA-256 digest of text as 64 lower-case hexadecimal digits; secrets are kept as this.
std::string digest(std::string_view text);
// An instant as ISO-8601 UTC text with milliseconds, "2024-01-01T00:00:00.000Z".
std::string isoTime(std::int64_t msSinceEpoch);

}  // namespace mirelvoss::localservice
