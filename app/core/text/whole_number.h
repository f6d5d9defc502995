#pragma once
// Whole numbers in stored and received texts (an expiry in milliseconds, a cookie's Max-Age).

#include <cstdint>
#include <optional>

#include <QStringView>

namespace mirelvoss {

// The value of ASCII decimal digits with an optional leading "+" or "-", and nothing else;
// none for any other text and for a value outside 64 bits.
std::optional<std::int64_t> parseWholeNumber(QStringView text);

}  // namespace mirelvoss
