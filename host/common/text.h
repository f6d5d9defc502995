#pragma once
// Strict conversions between UTF-8 and UTF-16, and the per-unit case folding the host uses
// for paths and switches. Invalid input never fails loudly: it converts to the empty text.

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelvoss::host {

// At most this many units of a UTF-16 text are read; the rest is ignored.
inline constexpr std::size_t kMaxUtf16Units = 32767;

// Reads up to the first NUL or `kMaxUtf16Units` units. A lone surrogate gives "".
std::string utf16ToUtf8(std::u16string_view text);
// Any invalid UTF-8 (overlong forms, encoded surrogates, values past U+10FFFF, cut
// sequences) gives u"". So does input longer than the largest signed 32-bit length.
std::u16string utf8ToUtf16(std::string_view text);

// One UTF-16 unit lower-cased by the C library's wide lower-casing, as one 16-bit value.
char16_t lowerUnit(char16_t unit);
std::u16string lowerUnits(std::u16string_view text);
// Unit by unit after `lowerUnit`, as the C library's case-insensitive wide compare does.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);

// The first `maxUnits` units (a field of maxUnits + 1 units with its terminator).
std::u16string cutUnits(std::u16string_view text, std::size_t maxUnits);

// Plain ASCII to UTF-16, for the host's own constant texts.
std::u16string ascii16(std::string_view ascii);

}  // namespace mirelvoss::host
