#pragma once
// The core of OrderedMap and OrderedSet (base/ordered_map.h, base/ordered_set.h): a list
// in insertion order with a hash index from key to list position. Use those two.

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

// std::hash<QString> is declared here, not in <QString>.
#include <QHashFunctions>

namespace mirelvoss::detail {

// KeyOf(entry) gives the key of an entry.
template <class Entry, class K, class Hash, class KeyOf>
class IndexedList {
 protected:
  using List = std::list<Entry>;

 public:
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  IndexedList() = default;
  IndexedList(const IndexedList& other) : entries_(other.entries_) { reindex(); }
  IndexedList& operator=(const IndexedList& other) {
    if (this != &other) {
      // A fresh copy moved in: entries with a const key cannot be assigned one by one.
      entries_ = List(other.entries_);
      reindex();
    }
    return *this;
  }
  // List positions stay valid when a list is moved, so the index moves with it.
  IndexedList(IndexedList&&) noexcept = default;
  IndexedList& operator=(IndexedList&&) noexcept = default;

  const_iterator find(const K& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? entries_.end() : const_iterator(found->second);
  }
  bool contains(const K& key) const { return index_.contains(key); }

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
    index_.erase(KeyOf{}(*at));
    return entries_.erase(at);
  }
  void clear() {
    index_.clear();
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Equal when the same entries are in the same order.
  friend bool operator==(const IndexedList& a, const IndexedList& b) {
    return a.entries_ == b.entries_;
  }

 protected:
  iterator findMutable(const K& key) {
    auto found = index_.find(key);
    return found == index_.end() ? entries_.end() : found->second;
  }
  template <class... Args>
  iterator emplaceBack(const K& key, Args&&... args) {
    auto at = entries_.emplace(entries_.end(), std::forward<Args>(args)...);
    index_.emplace(key, at);
    return at;
  }

  List entries_;

 private:
  void reindex() {
    index_.clear();
    index_.reserve(entries_.size());
    for (auto at = entries_.begin(); at != entries_.end(); ++at) index_.emplace(KeyOf{}(*at), at);
  }

  std::unordered_map<K, iterator, Hash> index_;
};

}  // namespace mirelvoss::detail
