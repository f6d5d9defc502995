#pragma once
// The decoder the app used before it read JSON text itself: the library's parser behind a
// count of the nesting. Kept for the tests and the fuzzer, which check that both accept the
// same texts and build the same values, down to the kind of each number.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gen/json_text.h"

namespace mirelvoss::fuzz {

// The value, or nothing when the text was refused. One difference is meant: the library reads
// a NUL byte between values as the end of the text and ignores what follows, where decodeJson
// refuses any text holding a raw NUL, as JSON does.
inline std::optional<Json> libraryDecode(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return std::nullopt;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Empty when the two values are alike in every member, order and kind; else where they part.
inline std::string difference(const Json& a, const Json& b, const std::string& at = "$") {
  if (a.type() != b.type()) return at + ": " + a.type_name() + " against " + b.type_name();
  if (a.is_object()) {
    if (a.size() != b.size()) return at + ": " + std::to_string(a.size()) + " members";
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key()) return at + ": key " + i.key() + " against " + j.key();
      if (std::string d = difference(*i, *j, at + "." + i.key()); !d.empty()) return d;
    }
    return {};
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return at + ": " + std::to_string(a.size()) + " items";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::string d = difference(a[i], b[i], at + "[" + std::to_string(i) + "]"); !d.empty())
        return d;
    }
    return {};
  }
  if (a.dump() != b.dump()) return at + ": " + a.dump() + " against " + b.dump();
  return {};
}

// Empty when decodeJson and the library's decoder agree on the text; else how they differ.
inline std::string disagreement(std::string_view text) {
  std::optional<Json> expected = libraryDecode(text);
  std::optional<Json> got;
  std::string error;
  try {
    got = decodeJson(text);
  } catch (const json::FormatError& e) {
    error = e.what();
  }
  if (!expected && got) return "accepted what the library refuses: " + got->dump();
  if (expected && !got) return "refused what the library accepts (" + error + ")";
  if (!expected) return {};
  return difference(*got, *expected);
}

// Empty unless the text of a member that decodeJson keeps differs from what encodeJson writes
// for the member's value, or asking for a member changes the value decoded; else the problem.
inline std::string memberTextProblem(std::string_view text) {
  Json whole;
  try {
    whole = decodeJson(text);
  } catch (const json::FormatError&) {
    return {};
  }
  std::vector<std::string> keys{"message"};
  if (whole.is_object()) {
    for (const auto& member : whole.items()) keys.push_back(member.key());
  }
  for (const std::string& key : keys) {
    std::string_view kept;
    const Json again = decodeJson(text, key, &kept);
    if (std::string d = difference(again, whole); !d.empty()) return "asking for " + key + ": " + d;
    if (kept.empty()) continue;
    if (!whole.is_object() || !whole.contains(key)) return "kept " + key + ", which is absent";
    const std::string encoded = encodeJson(whole[key]);
    if (kept != encoded) return "kept " + std::string(kept) + " for " + encoded;
  }
  return {};
}

// Empty unless handing a list over as the texts of its items judges the text otherwise than
// decodeJson does, builds an item, or gives texts that, decoded in the items' places, do not
// make decodeJson's value; else the problem.
inline std::string listTextProblem(std::string_view text) {
  std::optional<Json> whole;
  try {
    whole = decodeJson(text);
  } catch (const json::FormatError&) {
  }
  std::vector<std::string> keys{"chats"};
  if (whole && whole->is_object()) {
    for (const auto& member : whole->items()) keys.push_back(member.key());
  }
  for (const std::string& key : keys) {
    std::vector<std::string_view> items;
    Json listed;
    try {
      listed = decodeJson(text, key, &items);
    } catch (const json::FormatError& e) {
      if (whole) return "refused with " + key + " listed: " + e.what();
      continue;
    }
    if (!whole) return "accepted with " + key + " listed";
    if (listed.is_object() && listed.contains(key) && listed[key].is_array()) {
      Json& list = listed[key];
      if (list.size() != items.size()) return key + ": items counted apart";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!list[i].is_null()) return key + ": an item was built";
        list[i] = decodeJson(items[i]);
      }
    } else if (!items.empty()) {
      return key + ": texts of no list";
    }
    if (std::string d = difference(listed, *whole); !d.empty()) return "listing " + key + ": " + d;
  }
  return {};
}

}  // namespace mirelvoss::fuzz
