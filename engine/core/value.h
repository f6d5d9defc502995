#pragma once
// The values that cross a method channel. Kinds are kept apart on purpose: a 32-bit
// integer, a 64-bit integer and a double never turn into one another, and a map has
// string keys only. No Qt here: the Windows host uses this too.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mirelvoss::engine {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

class Value {
 public:
  enum class Kind { Null, Bool, Int32, Int64, Double, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::int32_t i) : data_(i) {}
  Value(std::int64_t i) : data_(i) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(ValueList l) : data_(std::move(l)) {}
  Value(ValueMap m) : data_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt32() const { return kind() == Kind::Int32; }
  bool isInt64() const { return kind() == Kind::Int64; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isString() const { return kind() == Kind::String; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }

  // Accessors for a value known to be of the kind; check the kind first.
  bool asBool() const { return std::get<bool>(data_); }
  std::int32_t asInt32() const { return std::get<std::int32_t>(data_); }
  std::int64_t asInt64() const { return std::get<std::int64_t>(data_); }
  double asDouble() const { return std::get<double>(data_); }
  const std::string& asString() const { return std::get<std::string>(data_); }
  const ValueList& asList() const { return std::get<ValueList>(data_); }
  ValueList& asList() { return std::get<ValueList>(data_); }
  const ValueMap& asMap() const { return std::get<ValueMap>(data_); }
  ValueMap& asMap() { return std::get<ValueMap>(data_); }

  // The entry of a map under key, or null when this is no map or the key is absent.
  const Value& operator[](const std::string& key) const;
  bool contains(const std::string& key) const { return isMap() && asMap().count(key) != 0; }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, ValueList,
               ValueMap>
      data_;
};

inline const Value& Value::operator[](const std::string& key) const {
  static const Value kNull;
  if (!isMap()) return kNull;
  auto it = asMap().find(key);
  return it == asMap().end() ? kNull : it->second;
}

}  // namespace mirelvoss::engine
