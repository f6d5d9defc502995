#pragma once
// A map that iterates in insertion order with O(1) lookup, insert and erase.
// Putting a value under a key that is already present replaces the value and keeps the
// key's place; erasing a key and putting it again moves it to the end. Keys need
// std::hash and operator== (QString, std::string and the integers have both).
//
//   OrderedMap<QString, int> unread;
//   unread.put("b", 1); unread.put("a", 2); unread.put("b", 3);   // iterates b=3, a=2
//   for (const auto& [chatId, count] : unread) { ... }
//
// Two maps are equal when they hold the same entries in the same order.

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/indexed_list.h"

namespace mirelvoss {
namespace detail {
struct EntryKey {
  template <class Entry>
  const auto& operator()(const Entry& entry) const {
    return entry.first;
  }
};
}  // namespace detail

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap : public detail::IndexedList<std::pair<const K, V>, K, Hash, detail::EntryKey> {
  using Base = detail::IndexedList<std::pair<const K, V>, K, Hash, detail::EntryKey>;

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using Base::erase;
  using Base::find;
  using typename Base::const_iterator;
  using typename Base::iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& [key, value] : entries) put(key, value);
  }

  // Inserts at the end, or replaces the value in place. True when the key was new.
  template <class VV>
  bool put(const K& key, VV&& value) {
    if (auto at = this->findMutable(key); at != end()) {
      at->second = std::forward<VV>(value);
      return false;
    }
    this->emplaceBack(key, key, std::forward<VV>(value));
    return true;
  }

  // The value under key, inserted default-constructed at the end when absent.
  V& operator[](const K& key) {
    if (auto at = this->findMutable(key); at != end()) return at->second;
    return this->emplaceBack(key, key, V{})->second;
  }

  iterator find(const K& key) { return this->findMutable(key); }

  // Throws std::out_of_range when absent.
  V& at(const K& key) { return const_cast<V&>(std::as_const(*this).at(key)); }
  const V& at(const K& key) const {
    if (const V* value = get(key)) return *value;
    throw std::out_of_range("OrderedMap::at: no such key");
  }
  // A pointer to the value, or null when absent.
  V* get(const K& key) { return const_cast<V*>(std::as_const(*this).get(key)); }
  const V* get(const K& key) const {
    auto at = find(key);
    return at == end() ? nullptr : &at->second;
  }
  // Removes and returns the value under key, when present.
  std::optional<V> take(const K& key) {
    auto at = find(key);
    if (at == end()) return std::nullopt;
    std::optional<V> value(std::move(at->second));
    erase(const_iterator(at));
    return value;
  }

  iterator begin() { return this->entries_.begin(); }
  iterator end() { return this->entries_.end(); }
  const_iterator begin() const { return this->entries_.begin(); }
  const_iterator end() const { return this->entries_.end(); }
  value_type& front() { return this->entries_.front(); }
  const value_type& front() const { return this->entries_.front(); }
  value_type& back() { return this->entries_.back(); }
  const value_type& back() const { return this->entries_.back(); }

  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(this->size());
    for (const auto& entry : *this) out.push_back(entry.first);
    return out;
  }
  std::vector<V> values() const {
    std::vector<V> out;
    out.reserve(this->size());
    for (const auto& entry : *this) out.push_back(entry.second);
    return out;
  }
};

}  // namespace mirelvoss
