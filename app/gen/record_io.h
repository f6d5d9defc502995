#pragma once
// Reading and writing helpers of the generated records (app/gen/*.cpp made from wire.schema).
// Readers are instantiated for `const Json` (the caller keeps the value) and `Json` (the caller
// gave it up, so strings and kept objects are moved out rather than copied).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/gen/wire.h"

namespace mirelvoss::io {

// The members of one record's object. Records read their keys in table order, which is
// nearly always the order the sender wrote them in, so each search starts where the previous
// one ended and a whole record is found in one pass.
template <class J>
class Fields {
  using Entry = std::conditional_t<std::is_const_v<J>, const Json::object_t::value_type,
                                   Json::object_t::value_type>;

 public:
  Fields(J& object, const char* label) {
    if (!object.is_object()) json::failExpected(label, "an object", object);
    auto& members = object.template get_ref<
        std::conditional_t<std::is_const_v<J>, const Json::object_t&, Json::object_t&>>();
    begin_ = members.data();
    size_ = members.size();
  }

  // The member's value, or null when the key is absent.
  J* find(std::string_view key) {
    for (std::size_t i = 0; i < size_; ++i) {
      std::size_t at = next_ + i < size_ ? next_ + i : next_ + i - size_;
      if (begin_[at].first == key) {
        next_ = at + 1;
        return &begin_[at].second;
      }
    }
    return nullptr;
  }

  // The member's value; an absent key reads as null.
  J& get(std::string_view key) {
    J* found = find(key);
    return found ? *found : absent_;
  }

 private:
  Entry* begin_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
  Json absent_;
};

inline std::string str(const Json& value, const char* label) {
  return json::readString(value, label);
}
inline std::string str(Json& value, const char* label) {
  json::readString(value, label);
  return std::move(value.get_ref<std::string&>());
}

inline Json stringOrNum(const Json& value, const char* label) {
  return json::readStringOrNum(value, label);
}
inline Json stringOrNum(Json& value, const char* label) {
  json::readStringOrNum(value, label);
  return std::move(value);
}

// Hands a nested value to its record's reader: by reference, or given up.
inline const Json& pass(const Json& value) {
  return value;
}
inline Json&& pass(Json& value) {
  return std::move(value);
}

// A fixed member: "<label>: expected <value>" unless it is exactly that value.
void expectFixed(const Json& value, const Json& expected, const char* label);

// The text of a string member, or empty.
std::string_view textOf(const Json& object, std::string_view key);

template <class J, class Element>
auto list(J& value, const char* label, Element&& element)
    -> std::vector<std::decay_t<decltype(element(value))>> {
  if (!value.is_array()) json::failExpected(label, "a list", value);
  std::vector<std::decay_t<decltype(element(value))>> out;
  out.reserve(value.size());
  for (auto& item : value) out.push_back(element(item));
  return out;
}

template <class T, class Write>
Json listJson(const std::vector<T>& items, Write&& write) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(write(item));
  return out;
}

// Builds one object in key order. Keys are distinct by construction, so members are appended
// without the lookup that Json::operator[] would make.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t capacity) : json_(Json::object()) {
    members().reserve(capacity);
  }
  void put(const char* key, Json value) { members().emplace_back(key, std::move(value)); }
  Json take() { return std::move(json_); }

 private:
  Json::object_t& members() { return json_.get_ref<Json::object_t&>(); }
  Json json_;
};

}  // namespace mirelvoss::io
