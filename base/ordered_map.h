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

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

// std::hash<QString> is declared here, not in <QString>.
#include <QHashFunctions>

namespace mirelvoss {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
  using List = std::list<std::pair<const K, V>>;

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& [key, value] : entries) put(key, value);
  }
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { reindex(); }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      reindex();
    }
    return *this;
  }
  // List iterators stay valid when a list is moved, so the index moves with it.
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  // Inserts at the end, or replaces the value in place. True when the key was new.
  template <class VV>
  bool put(const K& key, VV&& value) {
    if (auto found = index_.find(key); found != index_.end()) {
      found->second->second = std::forward<VV>(value);
      return false;
    }
    emplaceBack(key, std::forward<VV>(value));
    return true;
  }

  // The value under key, inserted default-constructed at the end when absent.
  V& operator[](const K& key) {
    if (auto found = index_.find(key); found != index_.end()) return found->second->second;
    return emplaceBack(key, V{})->second;
  }

  iterator find(const K& key) {
    auto found = index_.find(key);
    return found == index_.end() ? entries_.end() : found->second;
  }
  const_iterator find(const K& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? entries_.end() : const_iterator(found->second);
  }
  bool contains(const K& key) const { return index_.contains(key); }

  // Throws std::out_of_range when absent.
  V& at(const K& key) {
    auto found = find(key);
    if (found == end()) throw std::out_of_range("OrderedMap::at: no such key");
    return found->second;
  }
  const V& at(const K& key) const {
    auto found = find(key);
    if (found == end()) throw std::out_of_range("OrderedMap::at: no such key");
    return found->second;
  }
  // A pointer to the value, or null when absent.
  V* get(const K& key) {
    auto found = find(key);
    return found == end() ? nullptr : &found->second;
  }
  const V* get(const K& key) const {
    auto found = find(key);
    return found == end() ? nullptr : &found->second;
  }

  // True when the key was present.
  bool erase(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    entries_.erase(found->second);
    index_.erase(found);
    return true;
  }
  // Erases at the position; returns the position after it (erasing while iterating).
  iterator erase(const_iterator at) {
    index_.erase(at->first);
    return entries_.erase(at);
  }
  // Removes and returns the value under key, when present.
  std::optional<V> take(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    std::optional<V> value(std::move(found->second->second));
    entries_.erase(found->second);
    index_.erase(found);
    return value;
  }
  void clear() {
    index_.clear();
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  value_type& front() { return entries_.front(); }
  const value_type& front() const { return entries_.front(); }
  value_type& back() { return entries_.back(); }
  const value_type& back() const { return entries_.back(); }

  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(size());
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
  }
  std::vector<V> values() const {
    std::vector<V> out;
    out.reserve(size());
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  template <class VV>
  iterator emplaceBack(const K& key, VV&& value) {
    auto at = entries_.emplace(entries_.end(), key, std::forward<VV>(value));
    index_.emplace(key, at);
    return at;
  }
  void reindex() {
    index_.clear();
    index_.reserve(entries_.size());
    for (auto at = entries_.begin(); at != entries_.end(); ++at) index_.emplace(at->first, at);
  }

  List entries_;
  std::unordered_map<K, iterator, Hash> index_;
};

}  // namespace mirelvoss
