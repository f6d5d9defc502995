#include "app/core/text/digits.h"

#include <array>

namespace mirelvoss {
namespace {

// The zero of each digit set; the other nine follow it in order. All of them lie in the
// basic plane, so walking the text by UTF-16 unit never touches a surrogate pair.
constexpr char16_t kArabicIndicZero = 0x0660;
constexpr char16_t kExtendedArabicIndicZero = 0x06F0;
constexpr char16_t kDevanagariZero = 0x0966;
constexpr char16_t kFullWidthZero = 0xFF10;

template <std::size_t N>
QString mapDigits(QStringView text, const std::array<char16_t, N>& zeros) {
  QString out = text.toString();
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    for (const char16_t zero : zeros) {
      if (u >= zero && u <= zero + 9) {
        c = QChar(char16_t(u'0' + (u - zero)));
        break;
      }
    }
  }
  return out;
}

}  // namespace

QString asciiDigits(QStringView text) {
  return mapDigits(text, std::array{kArabicIndicZero, kExtendedArabicIndicZero, kDevanagariZero,
                                    kFullWidthZero});
}

QString latinDigits(QStringView text) {
  return mapDigits(text, std::array{kArabicIndicZero, kExtendedArabicIndicZero});
}

}  // namespace mirelvoss
