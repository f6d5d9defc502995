#pragma once
// A set that iterates in insertion order with O(1) lookup, insert and erase.
// Inserting a key that is present keeps its place; erasing it and inserting it again
// moves it to the end. Keys need std::hash and operator== (QString, std::string, ints).
//
//   OrderedSet<QString> known;
//   known.insert("b"); known.insert("a"); known.insert("b");   // iterates b, a
//
// Two sets are equal when they hold the same keys in the same order.

#include <initializer_list>
#include <vector>

#include "base/indexed_list.h"

namespace mirelvoss {
namespace detail {
struct SelfKey {
  template <class K>
  const K& operator()(const K& key) const {
    return key;
  }
};
}  // namespace detail

template <class K, class Hash = std::hash<K>>
class OrderedSet : public detail::IndexedList<K, K, Hash, detail::SelfKey> {
 public:
  using key_type = K;
  using value_type = K;
  // Keys cannot be changed in place, so both iterators are const.
  using iterator = typename OrderedSet::const_iterator;

  OrderedSet() = default;
  OrderedSet(std::initializer_list<K> keys) {
    for (const K& key : keys) insert(key);
  }
  template <class It>
  OrderedSet(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  // True when the key was new (it goes to the end).
  bool insert(const K& key) {
    if (this->contains(key)) return false;
    this->emplaceBack(key, key);
    return true;
  }

  iterator begin() const { return this->entries_.begin(); }
  iterator end() const { return this->entries_.end(); }
  const K& front() const { return this->entries_.front(); }
  const K& back() const { return this->entries_.back(); }
  std::vector<K> toVector() const { return std::vector<K>(begin(), end()); }
};

}  // namespace mirelvoss
