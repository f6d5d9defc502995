/*
 * Converts text between UTF-8 and UTF-16 by way of code points, and folds case one 16-bit unit at
 * a time. Both conversions give up on the whole text at the first malformed sequence rather than
 * replacing it. Failure and empty input look the same to the caller, so code that must tell them
 * apart has to check its input first.
 */
#include "host/common/text.h"

#include <cstdint>
#include <cwctype>
#include <limits>

namespace mirelvoss::host {

namespace {

bool isHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The lead byte's top bits tell the length and each later byte carries six bits: U+20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  std::size_t length = 0;
  while (length < text.size() && length < kMaxUtf16Units && text[length] != u'\0') ++length;
  std::string out;
  // Three bytes per unit always suffice: a single unit needs at most three, and a surrogate pair
  // needs four for its two units.
  out.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t unit = text[i];
    if (isHighSurrogate(unit)) {
      if (i + 1 >= length || !isLowSurrogate(text[i + 1])) return {};
      char32_t low = text[++i];
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (isLowSurrogate(unit)) {
      return {};
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  if (text.empty() || text.size() > std::size_t{std::numeric_limits<std::int32_t>::max()})
    return {};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    char32_t cp;
    std::size_t extra;
    if (byte < 0x80) {
      cp = byte;
      extra = 0;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      cp = byte & 0x1F;
      extra = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      cp = byte & 0x0F;
      extra = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      cp = byte & 0x07;
      extra = 3;
    } else {
      // 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and F5 and
      // above cannot begin a valid code point.
      return {};
    }
    if (i + extra >= text.size()) return {};  // a cut sequence
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past the last code point.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return {};
    }
    if (cp >= 0x10000) {
      // The reverse of the pairing in `utf16ToUtf8`: U+1F600 leaves 0xF600, whose upper bits 0x3D
      // and lower bits 0x200 give D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

// Half of a surrogate pair is no letter by itself and stays as it is, as does a unit whose lower
// case would not fit in 16 bits. The result depends on the C locale in force.
char16_t lowerUnit(char16_t unit) {
  if (isHighSurrogate(unit) || isLowSurrogate(unit)) return unit;
  const auto lowered = static_cast<std::uint32_t>(std::towlower(static_cast<std::wint_t>(unit)));
  return lowered > 0xFFFF ? unit : static_cast<char16_t>(lowered);
}

std::u16string lowerUnits(std::u16string_view text) {
  std::u16string out(text);
  for (auto& unit : out) unit = lowerUnit(unit);
  return out;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so texts of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerUnit(a[i]) != lowerUnit(b[i])) return false;
  }
  return true;
}

std::u16string cutUnits(std::u16string_view text, std::size_t maxUnits) {
  return std::u16string(text.substr(0, maxUnits));
}

// Each char is widened by itself, so the input must stay below 0x80: where char is signed, a byte
// of C3 would become FFC3.
std::u16string ascii16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace mirelvoss::host
