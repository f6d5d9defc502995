#pragma once
// A set that iterates in insertion order with O(1) lookup, insert and erase.
// Inserting a key that is present keeps its place; erasing it and inserting it again
// moves it to the end. Keys need std::hash and operator== (QString, std::string, ints).
//
//   OrderedSet<QString> known;
//   known.insert("b"); known.insert("a"); known.insert("b");   // iterates b, a
//
// Two sets are equal when they hold the same keys in the same order.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <list>
#include <unordered_map>
#include <vector>

// std::hash<QString> is declared here, not in <QString>.
#include <QHashFunctions>

namespace mirelvoss {

template <class K, class Hash = std::hash<K>>
class OrderedSet {
  using List = std::list<K>;

 public:
  using key_type = K;
  using value_type = K;
  // Keys cannot be changed in place, so both iterators are const.
  using iterator = typename List::const_iterator;
  using const_iterator = typename List::const_iterator;

  OrderedSet() = default;
  OrderedSet(std::initializer_list<K> keys) {
    for (const K& key : keys) insert(key);
  }
  template <class It>
  OrderedSet(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  OrderedSet(const OrderedSet& other) : keys_(other.keys_) { reindex(); }
  OrderedSet& operator=(const OrderedSet& other) {
    if (this != &other) {
      keys_ = other.keys_;
      reindex();
    }
    return *this;
  }
  OrderedSet(OrderedSet&&) noexcept = default;
  OrderedSet& operator=(OrderedSet&&) noexcept = default;

  // True when the key was new (it goes to the end).
  bool insert(const K& key) {
    if (index_.contains(key)) return false;
    index_.emplace(key, keys_.insert(keys_.end(), key));
    return true;
  }
  bool contains(const K& key) const { return index_.contains(key); }
  const_iterator find(const K& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? keys_.end() : const_iterator(found->second);
  }

  // True when the key was present.
  bool erase(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    keys_.erase(found->second);
    index_.erase(found);
    return true;
  }
  // Erases at the position; returns the position after it (erasing while iterating).
  const_iterator erase(const_iterator at) {
    index_.erase(*at);
    return keys_.erase(at);
  }
  void clear() {
    index_.clear();
    keys_.clear();
  }

  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const_iterator begin() const { return keys_.begin(); }
  const_iterator end() const { return keys_.end(); }
  const K& front() const { return keys_.front(); }
  const K& back() const { return keys_.back(); }
  std::vector<K> toVector() const { return std::vector<K>(keys_.begin(), keys_.end()); }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.keys_ == b.keys_; }

 private:
  void reindex() {
    index_.clear();
    index_.reserve(keys_.size());
    for (auto at = keys_.begin(); at != keys_.end(); ++at) index_.emplace(*at, at);
  }

  List keys_;
  std::unordered_map<K, typename List::iterator, Hash> index_;
};

}  // namespace mirelvoss
