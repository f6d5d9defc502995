#pragma once
// Numbers as the texts write them: one exact decimal form, rounded once, so that the
// plural choice and the written digits always agree.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <QString>
#include <QStringView>
#include <QVariant>

namespace mirelvoss {

// A whole or a real number. Converts implicitly from any arithmetic type except bool, so
// callers write formatCount(u"de", 12345) or formatCount(u"de", 2.5).
class Number {
 public:
  template <std::integral T>
  requires(!std::same_as<T, bool>) constexpr Number(
      T value) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<std::uint64_t>(INT64_MAX)) {
        value_ = static_cast<double>(value);
        return;
      }
    }
    value_ = static_cast<std::int64_t>(value);
  }
  template <std::floating_point T>
  constexpr Number(T value) : value_(static_cast<double>(value)) {}  // NOLINT

  bool isWhole() const { return std::holds_alternative<std::int64_t>(value_); }
  std::int64_t whole() const { return std::get<std::int64_t>(value_); }
  double real() const { return std::get<double>(value_); }
  bool isNan() const;
  bool isInfinite() const;
  // Below zero, or a real zero with its sign bit set.
  bool isNegative() const;

 private:
  std::variant<std::int64_t, double> value_;
};

// The number a value holds, when it holds one (whole or real kinds; bool and text are no
// numbers).
std::optional<Number> numberOf(const QVariant& value);

// An exact decimal form of a number's absolute value plus its sign.
struct DecimalDigits {
  bool negative = false;
  std::string integer = "0";  // ASCII digits, no leading zeros, never empty
  std::string fraction;       // ASCII digits, no trailing zeros

  // Not defined for NaN and infinities; callers test for them first.
  static DecimalDigits of(Number number);

  // Rounded half up (away from zero) to at most `digits` fraction digits.
  DecimalDigits rounded(int digits = 3) const;

  // The absolute value read back as a real.
  double absValue() const;

  bool operator==(const DecimalDigits&) const = default;
};

// The count written in the number format of the UI language that pickUiLang gives for lang.
QString formatCount(QStringView lang, Number number);

}  // namespace mirelvoss
