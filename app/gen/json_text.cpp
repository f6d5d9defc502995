#include "app/gen/json_text.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirelvoss {
namespace {

// The lists a decoder keeps its unfinished lists and objects in, lent to it by its thread, so
// that each text does not grow them again from nothing.
struct Scratch {
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
};
thread_local Scratch scratch;
constexpr std::size_t kScratchKept = 1024;

// The decoder of the service's text. It accepts exactly what RFC 8259 allows (with a leading
// byte-order mark, as the library's parser did before it), and builds the same value: numbers
// typed unsigned, signed or floating as that parser typed them, an object's repeated key kept
// at its first place with its last value. Strings are checked as strict UTF-8 and copied
// whole rather than a character at a time, and the nesting is counted as it is read.
//
// On the way it can find one member of the outermost object whose text is exactly what
// encodeJson writes for its value, so that the text can be kept instead of encoding the value
// again. encodeJson writes no white space, no floating number it would have to format, no
// repeated key, and escapes only '"', '\\' and the control characters (\b \f \n \r \t, the
// rest as \u00xx in lowercase); any other form of the member clears `exact_`.
class Decoder {
 public:
  explicit Decoder(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {
    items_.swap(scratch.items);
    members_.swap(scratch.members);
  }
  // The lists go back to the thread emptied, unless a long text made them large.
  ~Decoder() {
    items_.clear();
    members_.clear();
    if (items_.capacity() <= kScratchKept) scratch.items.swap(items_);
    if (members_.capacity() <= kScratchKept) scratch.members.swap(members_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The member of the outermost object to find; `found` is left empty when it is absent or
  // not in the encoder's form.
  void find(std::string_view key, std::string_view* found) {
    wanted_ = key;
    found_ = found;
    *found_ = {};
  }

  // The list that is the member `key` of the outermost object: its items are checked but not
  // built (each is null in the value), and their texts go to `items`.
  void list(std::string_view key, std::vector<std::string_view>* items) {
    listKey_ = key;
    listed_ = items;
    listed_->clear();
  }

  Json run() {
    if (end_ - at_ >= 3 && at_[0] == 0xEF && at_[1] == 0xBB && at_[2] == 0xBF) at_ += 3;
    Json value = valueAt(skipSpace());
    if (skipSpace() != kEnd) failHere("text after the value");
    return value;
  }

 private:
  static constexpr int kEnd = -1;

  [[noreturn]] void failHere(const char* what) const {
    json::fail(std::string("JSON: ") + what + " at byte " + std::to_string(offset()));
  }
  std::size_t offset() const { return static_cast<std::size_t>(at_ - start_); }

  // The next byte that is not white space, not taken; kEnd at the end.
  int skipSpace() {
    while (at_ != end_) {
      const unsigned char c = *at_;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
      ++at_;
      exact_ = false;
    }
    return kEnd;
  }

  Json valueAt(int c) {
    switch (c) {
      case '{':
        return object();
      case '[':
        return array();
      case '"': {
        ++at_;
        std::string text;
        string(text);
        return Json(std::move(text));
      }
      case 't':
        literal("true");
        return Json(true);
      case 'f':
        literal("false");
        return Json(false);
      case 'n':
        literal("null");
        return Json();
      case kEnd:
        failHere("unexpected end of text");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        failHere("unexpected character");
    }
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) {
      failHere("invalid literal");
    }
    at_ += word.size();
  }

  void enter() {
    if (++depth_ > kMaxJsonDepth)
      json::fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }

  Json array() {
    enter();
    ++at_;
    Json out(Json::value_t::array);
    const std::size_t first = items_.size();
    if (skipSpace() == ']') {
      ++at_;
    } else {
      for (;;) {
        items_.push_back(valueAt(skipSpace()));
        const int c = skipSpace();
        if (c != ',' && c != ']') failHere("expected ',' or ']'");
        ++at_;
        if (c == ']') break;
      }
    }
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(items_.size() - first);
    for (std::size_t i = first; i < items_.size(); ++i) array.push_back(std::move(items_[i]));
    items_.resize(first);
    --depth_;
    return out;
  }

  Json object() {
    enter();
    ++at_;
    Json out(Json::value_t::object);
    const std::size_t first = members_.size();
    if (skipSpace() == '}') {
      ++at_;
    } else {
      for (;;) {
        if (skipSpace() != '"') failHere("expected a key");
        ++at_;
        std::string key;
        string(key);
        if (skipSpace() != ':') failHere("expected ':'");
        ++at_;
        const int opening = skipSpace();
        const unsigned char* from = at_;
        const bool wanted = found_ && depth_ == 1 && key == wanted_;
        if (wanted) exact_ = true;
        const bool listed = listed_ && depth_ == 1 && key == listKey_;
        // A repeated key's last value stands, and with it its items.
        if (listed) listed_->clear();
        Json value = listed && opening == '[' ? itemTexts() : valueAt(opening);
        if (wanted) {
          *found_ = exact_ ? std::string_view(reinterpret_cast<const char*>(from),
                                              static_cast<std::size_t>(at_ - from))
                           : std::string_view();
        }
        if (std::pair<std::string, Json>* same = memberOf(first, key)) {
          exact_ = false;
          same->second = std::move(value);
        } else {
          members_.emplace_back(std::move(key), std::move(value));
        }
        const int c = skipSpace();
        if (c != ',' && c != '}') failHere("expected ',' or '}'");
        ++at_;
        if (c == '}') break;
      }
    }
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(members_.size() - first);
    for (std::size_t i = first; i < members_.size(); ++i) {
      members.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
    }
    members_.resize(first);
    if (!indexes_.empty() && indexes_.back().first == first) indexes_.pop_back();
    --depth_;
    return out;
  }

  // The listed list: each item stepped over, and null in its place.
  Json itemTexts() {
    enter();
    ++at_;
    Json out(Json::value_t::array);
    if (skipSpace() == ']') {
      ++at_;
    } else {
      for (;;) {
        const int opening = skipSpace();
        const unsigned char* from = at_;
        skip(opening);
        listed_->emplace_back(reinterpret_cast<const char*>(from),
                                 static_cast<std::size_t>(at_ - from));
        out.get_ref<Json::array_t&>().emplace_back();
        const int c = skipSpace();
        if (c != ',' && c != ']') failHere("expected ',' or ']'");
        ++at_;
        if (c == ']') break;
      }
    }
    --depth_;
    return out;
  }

  // One value checked as valueAt checks it, without building it: its strings go through one
  // reused buffer.
  void skip(int c) {
    if (c == '"') {
      ++at_;
      string(scratch_);
      return;
    }
    if (c != '{' && c != '[') {
      valueAt(c);  // a number or a literal: nothing to allocate
      return;
    }
    enter();
    ++at_;
    const bool object = c == '{';
    const int close = object ? '}' : ']';
    if (skipSpace() == close) {
      ++at_;
    } else {
      for (;;) {
        if (object) {
          if (skipSpace() != '"') failHere("expected a key");
          ++at_;
          string(scratch_);
          if (skipSpace() != ':') failHere("expected ':'");
          ++at_;
        }
        skip(skipSpace());
        const int next = skipSpace();
        if (next != ',' && next != close) {
          failHere(object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        ++at_;
        if (next == close) break;
      }
    }
    --depth_;
  }

  // The member already read with this key in the object whose members start at `first`.
  // Records hold a few dozen keys at most, searched in place; a longer object gets an index
  // of its own, so that a hostile one costs no more than its length, at any depth and inside
  // any other (an object's index is the last one while its members are read: the indexes of
  // the objects inside it are gone when it goes on).
  std::pair<std::string, Json>* memberOf(std::size_t first, const std::string& key) {
    constexpr std::size_t kSearched = 32;
    const bool indexed = !indexes_.empty() && indexes_.back().first == first;
    if (!indexed && members_.size() - first <= kSearched) {
      for (std::size_t i = first; i < members_.size(); ++i) {
        if (members_[i].first == key) return &members_[i];
      }
      return nullptr;
    }
    if (!indexed) {
      Index& made = indexes_.emplace_back();
      made.first = first;
      made.seen.reserve(2 * (members_.size() - first));
      for (std::size_t i = first; i < members_.size(); ++i) made.seen.emplace(members_[i].first, i);
    }
    auto [it, added] = indexes_.back().seen.emplace(key, members_.size());
    return added ? nullptr : &members_[it->second];
  }

  // The rest of a string after its opening quote, through the closing one, into `out`.
  void string(std::string& out) {
    const unsigned char* from = at_;
    for (;;) {
      skipPlain();
      if (at_ == end_) failHere("unterminated string");
      const unsigned char c = *at_;
      if (c == '"') {
        out.assign(reinterpret_cast<const char*>(from), static_cast<std::size_t>(at_ - from));
        ++at_;
        return;
      }
      if (c == '\\') break;
      if (c < 0x20) failHere("control character in a string");
      if (c < 0x80) {
        ++at_;
      } else {
        utf8();
      }
    }
    // An escape: what was read so far is copied, the rest is built.
    out.assign(reinterpret_cast<const char*>(from), static_cast<std::size_t>(at_ - from));
    for (;;) {
      const unsigned char* plain = at_;
      skipPlain();
      out.append(reinterpret_cast<const char*>(plain), static_cast<std::size_t>(at_ - plain));
      if (at_ == end_) failHere("unterminated string");
      const unsigned char c = *at_;
      if (c == '"') {
        ++at_;
        return;
      }
      if (c == '\\') {
        escape(out);
        continue;
      }
      if (c < 0x20) failHere("control character in a string");
      const unsigned char* run = at_;
      if (c < 0x80) {
        ++at_;
      } else {
        utf8();
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
    }
  }

  // Steps over string bytes eight at a time while none of them is '"', '\\', a control
  // character or part of a multi-byte sequence; those are left to the caller.
  void skipPlain() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    // Whether some byte of x is below n (n at most 0x80).
    auto anyBelow = [](std::uint64_t x, std::uint64_t n) { return (x - n * kOnes) & ~x & kHigh; };
    while (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, sizeof word);
      if ((word & kHigh) || anyBelow(word, 0x20) || anyBelow(word ^ ('"' * kOnes), 1) ||
          anyBelow(word ^ ('\\' * kOnes), 1)) {
        return;
      }
      at_ += 8;
    }
  }

  // One multi-byte UTF-8 sequence: no overlong form, no surrogate, nothing past U+10FFFF.
  void utf8() {
    const unsigned char c = *at_;
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      failHere("invalid UTF-8");
    }
    if (end_ - at_ <= more) failHere("invalid UTF-8");
    if (at_[1] < low || at_[1] > high) failHere("invalid UTF-8");
    for (int i = 2; i <= more; ++i) {
      if (at_[i] < 0x80 || at_[i] > 0xBF) failHere("invalid UTF-8");
    }
    at_ += more + 1;
  }

  int hex4() {
    if (end_ - at_ < 4) failHere("invalid \\u escape");
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = at_[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        failHere("invalid \\u escape");
      }
      value = value * 16 + digit;
    }
    at_ += 4;
    return value;
  }

  void escape(std::string& out) {
    ++at_;
    if (at_ == end_) failHere("unterminated string");
    const unsigned char c = *at_++;
    switch (c) {
      case '/':
        exact_ = false;
        out += '/';
        return;
      case '"':
      case '\\':
        out += static_cast<char>(c);
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        --at_;
        failHere("invalid escape");
    }
    const bool lowercase = std::all_of(at_, at_ + std::min<std::ptrdiff_t>(4, end_ - at_),
                                       [](unsigned char h) { return h < 'A' || h > 'F'; });
    std::uint32_t code = static_cast<std::uint32_t>(hex4());
    // The encoder writes \u00xx only for a control character without a short form.
    if (code >= 0x20 || code == '\b' || code == '\f' || code == '\n' || code == '\r' ||
        code == '\t' || !lowercase) {
      exact_ = false;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) failHere("lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') failHere("lone high surrogate");
      at_ += 2;
      const std::uint32_t low = static_cast<std::uint32_t>(hex4());
      if (low < 0xDC00 || low > 0xDFFF) failHere("lone high surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  static bool isDigit(const unsigned char* p, const unsigned char* end) {
    return p != end && *p >= '0' && *p <= '9';
  }

  // A whole number without a sign reads as unsigned, with a minus as signed; one with a
  // fraction or an exponent, or too large for 64 bits, as floating point (never infinite).
  Json number() {
    const unsigned char* from = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (!isDigit(at_, end_)) failHere("invalid number");
    std::uint64_t whole = 0;
    bool fits = true;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (isDigit(at_, end_)) {
        const std::uint64_t digit = *at_ - '0';
        if (whole > (UINT64_MAX - digit) / 10) fits = false;
        whole = whole * 10 + digit;
        ++at_;
      }
    }
    bool real = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!isDigit(at_, end_)) failHere("invalid number");
      while (isDigit(at_, end_)) ++at_;
      real = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!isDigit(at_, end_)) failHere("invalid number");
      while (isDigit(at_, end_)) ++at_;
      real = true;
    }
    if (!real && fits) {
      if (!negative) return Json(static_cast<std::uint64_t>(whole));
      if (whole == 0) exact_ = false;  // written back as 0
      if (whole <= static_cast<std::uint64_t>(INT64_MAX)) {
        return Json(-static_cast<std::int64_t>(whole));
      }
      if (whole == static_cast<std::uint64_t>(INT64_MAX) + 1) return Json(INT64_MIN);
    }
    exact_ = false;
    return Json(floating(from, at_));
  }

  double floating(const unsigned char* from, const unsigned char* to) {
    const char* first = reinterpret_cast<const char*>(from);
    const char* last = reinterpret_cast<const char*>(to);
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
      // Too small reads as the nearest value strtod gives (zero or a denormal); too large
      // is refused.
      std::string text(first, last);
      value = std::strtod(localized(text).c_str(), nullptr);
    } else if (error != std::errc() || end != last) {
      failHere("invalid number");
    }
    if (!std::isfinite(value)) failHere("number out of range");
    return value;
  }

  // strtod reads the decimal point of the current locale.
  static std::string& localized(std::string& text) {
    const char point = *std::localeconv()->decimal_point;
    if (point != '.') {
      for (char& c : text) {
        if (c == '.') c = point;
      }
    }
    return text;
  }

  const unsigned char* at_;
  const unsigned char* const end_;
  const unsigned char* const start_ = at_;
  int depth_ = 0;
  std::string_view wanted_;
  std::string_view* found_ = nullptr;
  bool exact_ = true;
  std::string_view listKey_;
  std::vector<std::string_view>* listed_ = nullptr;
  std::string scratch_;
  // The values of the lists and objects being read, innermost last: each is moved into its
  // container once the container is complete and its size known.
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
  // The keys of the long objects being read, innermost last, each with where its members
  // start.
  struct Index {
    std::size_t first = 0;
    std::unordered_map<std::string, std::size_t> seen;
  };
  std::vector<Index> indexes_;
};

}  // namespace

Json decodeJson(std::string_view text) {
  return Decoder(text).run();
}

Json decodeJson(std::string_view text, std::string_view member, std::string_view* memberText) {
  Decoder decoder(text);
  decoder.find(member, memberText);
  return decoder.run();
}

Json decodeJson(std::string_view text, std::string_view list,
                std::vector<std::string_view>* items) {
  Decoder decoder(text);
  decoder.list(list, items);
  return decoder.run();
}

std::string encodeJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mirelvoss
