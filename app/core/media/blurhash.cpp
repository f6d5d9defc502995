/*
 * Turns a picture into a short base-83 text of cosine components, and such a text back into a
 * small blurred picture. Both ways work in linear light, with sRGB bytes converted at the edges.
 * The text holds one digit for the component counts, one for the largest AC value, four for the
 * average colour and two for each further component. The encoder's order and rounding must mirror
 * the decoder's. The lookup tables are built at first use, then shared read-only by later calls.
 */
#include "app/core/media/blurhash.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "base/strict_json.h"

namespace mirelvoss {
namespace {

// The position of a character is its digit value, so the order is part of the format.
constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
constexpr int kAcross = 4;
constexpr int kDown = 3;

struct Linear {
  double r = 0, g = 0, b = 0;
};

// Digit values by character; -1 for characters outside the alphabet.
const std::array<int, 128>& digitValues() {
  static const std::array<int, 128> values = [] {
    std::array<int, 128> v;
    v.fill(-1);
    for (std::size_t i = 0; i < kDigits.size(); ++i) v[std::size_t(kDigits[i])] = int(i);
    return v;
  }();
  return values;
}

// Plain char may be signed, so the cast keeps bytes from 128 up from becoming negative indexes.
int digitOf(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 128 ? digitValues()[u] : -1;
}

// Most significant digit first: "10" is 1 * 83 + 0 = 83. The texts passed here have at most four
// digits, and 83^4 = 47,458,321 fits an int.
int decode83(std::string_view text) {
  int value = 0;
  for (char c : text) {
    const int digit = digitOf(c);
    if (digit < 0) throw json::FormatError("not a blurhash");
    value = value * 83 + digit;
  }
  return value;
}

// Writes exactly length digits, most significant first, with leading zeros. For 100 in two digits:
// 100 / 83 = 1 and 100 % 83 = 17, so "1H". A value of 83^length or more would lose its upper
// digits.
void encode83(int value, int length, std::string& out) {
  for (int i = 1; i <= length; ++i) {
    int divisor = 1;
    for (int k = 0; k < length - i; ++k) divisor *= 83;
    out.push_back(kDigits[std::size_t((value / divisor) % 83)]);
  }
}

double srgbToLinearExact(int byte) {
  const double v = byte / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

const std::array<double, 256>& linearOfByte() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = srgbToLinearExact(i);
    return t;
  }();
  return table;
}

// Values outside 0 to 1 are clamped first, and the added 0.5 makes the cast round to the nearest
// byte.
int linearToSrgbExact(double value) {
  const double v = std::clamp(value, 0.0, 1.0);
  if (v <= 0.0031308) return int(v * 12.92 * 255 + 0.5);
  return int((1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255 + 0.5);
}

// The exact conversion, looked up: the linear value where each byte begins. Decoding a hash
// converts 3072 values, and a power function for each was most of its cost.
int linearToSrgb(double value) {
  static const std::array<double, 256> starts = [] {
    std::array<double, 256> s{};
    // Byte 0 has no lower bound, so negative sums, which the cosines can produce, still find an
    // entry.
    s[0] = -std::numeric_limits<double>::infinity();
    for (int b = 1; b < 256; ++b) {
      // Bisect for the smallest linear value that converts to b or more.
      double lo = 0, hi = 1;
      // Throughout, hi converts to b or more and lo stays below it. Sixty halvings narrow the gap
      // to about the precision of a double, and hi is the side that is kept.
      for (int step = 0; step < 60; ++step) {
        const double mid = (lo + hi) / 2;
        (linearToSrgbExact(mid) >= b ? hi : lo) = mid;
      }
      s[std::size_t(b)] = hi;
    }
    return s;
  }();
  // Finds the first start above the value; the entry before it is the byte. A value past the last
  // start gives 256 - 1 = 255.
  const auto at = std::upper_bound(starts.begin(), starts.end(), value);
  return int(at - starts.begin()) - 1;
}

// std::pow gives NaN for a negative base with a fractional exponent, so the power is taken of the
// magnitude and the sign put back.
double signPow(double value, double exponent) {
  return std::copysign(std::pow(std::abs(value), exponent), value);
}

}  // namespace

std::string blurhashEncode(const QByteArray& pixels, int width, int height) {
  // Multiplied as qint64, since width * height * 4 can overflow an int.
  if (width <= 0 || height <= 0 || qint64(pixels.size()) != qint64(width) * height * 4) {
    throw std::invalid_argument("the pixels do not match the size");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(pixels.constData());
  const std::array<double, 256>& linear = linearOfByte();
  std::vector<Linear> factors;
  factors.reserve(kAcross * kDown);
  // Each of the twelve components passes over the whole picture, so the cost grows with the pixel
  // count. The across index runs fastest, which sets the order of the components in the text.
  for (int j = 0; j < kDown; ++j) {
    for (int i = 0; i < kAcross; ++i) {
      // The average colour has weight 1; the cosine components have weight 2, because a squared
      // cosine averages one half.
      const double normalisation = (i == 0 && j == 0) ? 1.0 : 2.0;
      Linear sum;
      for (int y = 0; y < height; ++y) {
        const double cosY = std::cos(std::numbers::pi * j * y / height);
        for (int x = 0; x < width; ++x) {
          const double basis = normalisation * std::cos(std::numbers::pi * i * x / width) * cosY;
          const unsigned char* p = bytes + (std::size_t(y) * width + x) * 4;
          sum.r += basis * linear[p[0]];
          sum.g += basis * linear[p[1]];
          sum.b += basis * linear[p[2]];
        }
      }
      const double scale = 1.0 / (double(width) * height);
      factors.push_back({sum.r * scale, sum.g * scale, sum.b * scale});
    }
  }

  std::string hash;
  hash.reserve(28);
  // The counts, less one, share a digit: 3 + 2 * 9 = 21, written "L".
  encode83((kAcross - 1) + (kDown - 1) * 9, 1, hash);
  double actualMax = 0;
  // Starts at 1: the average colour is stored on its own and must not widen the AC range.
  for (std::size_t k = 1; k < factors.size(); ++k) {
    actualMax = std::max(
        {actualMax, std::abs(factors[k].r), std::abs(factors[k].g), std::abs(factors[k].b)});
  }
  // Held to 0 to 82 so that it fits one digit. An actualMax of 0.5 gives floor(82.5) = 82, and
  // maximum is then 83 / 166 = 0.5. For a flat picture maximum is still 1 / 166, so quantise never
  // divides by zero.
  const int quantisedMax = int(std::max(0.0, std::min(82.0, std::floor(actualMax * 166 - 0.5))));
  const double maximum = (quantisedMax + 1) / 166.0;
  encode83(quantisedMax, 1, hash);
  const Linear& dc = factors[0];
  // The three bytes make a 24-bit number, at most 16,777,215, which fits four base-83 digits.
  encode83((linearToSrgb(dc.r) << 16) + (linearToSrgb(dc.g) << 8) + linearToSrgb(dc.b), 4, hash);
  const auto quantise = [maximum](double v) {
    // Maps -maximum to 0, zero to 9 and +maximum to 18. The square root gives small values finer
    // steps; the decoder squares to undo it.
    return int(std::max(0.0, std::min(18.0, std::floor(signPow(v / maximum, 0.5) * 9 + 9.5))));
  };
  for (std::size_t k = 1; k < factors.size(); ++k) {
    const Linear& ac = factors[k];
    // Three values of 19 levels make at most 19^3 - 1 = 6858, below 83^2 = 6889, so two digits are
    // enough.
    encode83(quantise(ac.r) * 19 * 19 + quantise(ac.g) * 19 + quantise(ac.b), 2, hash);
  }
  return hash;
}

bool blurhashValid(const std::optional<std::string>& text) {
  if (!text || text->size() < 6) return false;
  const int size = digitOf((*text)[0]);
  if (size < 0) return false;
  // For "L", 21 gives 4 across and 3 down, so 4 + 2 * 12 = 28 characters. The 4 is the six leading
  // characters less the two that the first component does not use.
  const std::size_t expected = 4 + 2 * std::size_t(size % 9 + 1) * std::size_t(size / 9 + 1);
  if (text->size() != expected) return false;
  return std::all_of(text->begin(), text->end(), [](char c) { return digitOf(c) >= 0; });
}

QByteArray blurhashDecode(std::string_view text) {
  if (!blurhashValid(std::string(text))) throw json::FormatError("not a blurhash");
  const int size = decode83(text.substr(0, 1));
  const int across = size % 9 + 1;
  const int down = size / 9 + 1;
  const double maximum = (decode83(text.substr(1, 1)) + 1) / 166.0;

  std::vector<Linear> colours(std::size_t(across * down));
  const int dc = decode83(text.substr(2, 4));
  const std::array<double, 256>& linear = linearOfByte();
  colours[0] = {linear[std::size_t(dc >> 16)], linear[std::size_t((dc >> 8) & 255)],
                linear[std::size_t(dc & 255)]};
  for (std::size_t k = 1; k < colours.size(); ++k) {
    // The pairs start after the six leading characters: component 1 is at 6, component 2 at 8.
    const int ac = decode83(text.substr(4 + k * 2, 2));
    // The inverse of quantise: 9 gives zero, 18 gives maximum and 0 gives -maximum.
    const auto channel = [maximum](int q) { return signPow((q - 9) / 9.0, 2.0) * maximum; };
    colours[k] = {channel(ac / (19 * 19)), channel((ac / 19) % 19), channel(ac % 19)};
  }

  constexpr int n = kBlurhashSide;
  // cos(pi * i * x / n) for every component index and position, both ways.
  std::array<std::array<double, n>, 9> basis{};
  for (int i = 0; i < 9; ++i) {
    for (int x = 0; x < n; ++x)
      basis[std::size_t(i)][std::size_t(x)] = std::cos(std::numbers::pi * i * x / n);
  }
  QByteArray out(n * n * 4, Qt::Uninitialized);
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // The basis is a product of a vertical and a horizontal cosine, so the vertical sum is shared by
  // a row. With 4 x 3 components a pixel then adds 4 terms instead of 12.
  std::vector<Linear> row(static_cast<std::size_t>(across));
  for (int y = 0; y < n; ++y) {
    // The vertical factors of this row, summed once for all of its pixels.
    for (int i = 0; i < across; ++i) {
      Linear sum;
      for (int j = 0; j < down; ++j) {
        const double b = basis[std::size_t(j)][std::size_t(y)];
        // Same order as the encoder: the across index runs fastest.
        const Linear& c = colours[std::size_t(i + j * across)];
        sum.r += c.r * b;
        sum.g += c.g * b;
        sum.b += c.b * b;
      }
      row[std::size_t(i)] = sum;
    }
    for (int x = 0; x < n; ++x) {
      Linear pixel;
      for (int i = 0; i < across; ++i) {
        const double b = basis[std::size_t(i)][std::size_t(x)];
        pixel.r += row[std::size_t(i)].r * b;
        pixel.g += row[std::size_t(i)].g * b;
        pixel.b += row[std::size_t(i)].b * b;
      }
      *p++ = static_cast<unsigned char>(linearToSrgb(pixel.r));
      *p++ = static_cast<unsigned char>(linearToSrgb(pixel.g));
      *p++ = static_cast<unsigned char>(linearToSrgb(pixel.b));
      *p++ = 255;
    }
  }
  return out;
}

}  // namespace mirelvoss
