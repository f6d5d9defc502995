#include "app/core/text/whole_number.h"

#include <limits>

namespace mirelvoss {

std::optional<std::int64_t> parseWholeNumber(QStringView text) {
  const bool negative = text.startsWith(u'-');
  if (negative || text.startsWith(u'+')) text = text.mid(1);
  if (text.isEmpty()) return std::nullopt;
  // Accumulated as a negative number, which reaches one further than a positive one.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c.unicode() - u'0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace mirelvoss
