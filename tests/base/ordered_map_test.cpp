/*
 * Runs the same checks on an insertion-ordered map and set with two key types, QString and
 * std::string. The containers have to keep a sequence and a key lookup in step, so the tests mix
 * replacing, erasing, copying, moving and assigning, then check both the order and the lookups.
 * Equality takes the order into account.
 */
#include "base/ordered_map.h"

#include <string>

#include <gtest/gtest.h>
#include <QString>

#include "base/ordered_set.h"

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

template <class K>
class OrderedContainers : public ::testing::Test {};
using KeyTypes = ::testing::Types<QString, std::string>;
TYPED_TEST_SUITE(OrderedContainers, KeyTypes);

// Copies the pairs out in iteration order, so a whole map can be compared in one go.
template <class K, class V>
std::vector<std::pair<K, V>> entries(const OrderedMap<K, V>& map) {
  return {map.begin(), map.end()};
}

TYPED_TEST(OrderedContainers, MapKeepsInsertionOrderAndPlacesOfReplacedKeys) {
  using K = TypeParam;
  OrderedMap<K, int> map;
  EXPECT_TRUE(map.put(K("b"), 1));
  EXPECT_TRUE(map.put(K("a"), 2));
  EXPECT_TRUE(map.put(K("c"), 3));
  EXPECT_FALSE(map.put(K("b"), 4));  // replaced in place
  // The index operator adds an absent key at the end; for a present one, as in the next line, it
  // gives the stored value to change.
  map[K("d")] = 5;
  ++map[K("a")];
  EXPECT_EQ(map.keys(), (std::vector<K>{K("b"), K("a"), K("c"), K("d")}));
  // b went from 1 to 4 in its old place, a from 2 to 3 by the increment, and c and d are as put.
  EXPECT_EQ(map.values(), (std::vector<int>{4, 3, 3, 5}));

  EXPECT_TRUE(map.erase(K("a")));
  EXPECT_FALSE(map.erase(K("a")));
  map.put(K("a"), 9);  // back at the end after an erase
  EXPECT_EQ(map.keys(), (std::vector<K>{K("b"), K("c"), K("d"), K("a")}));
  EXPECT_EQ(map.at(K("c")), 3);
  // An absent key gives null from get(), an exception from at() and an empty optional from take().
  EXPECT_EQ(map.get(K("zz")), nullptr);
  EXPECT_THROW(map.at(K("zz")), std::out_of_range);
  EXPECT_EQ(map.take(K("b")), 4);
  EXPECT_EQ(map.take(K("b")), std::nullopt);

  // Erasing while iterating.
  for (auto it = map.begin(); it != map.end();) {
    // erase() returns the iterator to go on with; stepping the erased one would not be valid. Here
    // d, holding 5, goes.
    it = it->second == 5 ? map.erase(it) : std::next(it);
  }
  EXPECT_EQ(entries(map), (std::vector<std::pair<K, int>>{{K("c"), 3}, {K("a"), 9}}));
  EXPECT_TRUE(map.contains(K("c")));
  EXPECT_FALSE(map.contains(K("d")));
}

TYPED_TEST(OrderedContainers, MapCopiesAreIndependentAndEqualityFollowsOrder) {
  using K = TypeParam;
  OrderedMap<K, int> map{{K("x"), 1}, {K("y"), 2}};
  OrderedMap<K, int> copy = map;
  // Changes both a value and the set of keys in the copy, so shared entries or a shared lookup
  // would show in the original.
  copy.put(K("x"), 10);
  copy.erase(K("y"));
  EXPECT_EQ(map.at(K("x")), 1);  // the copy has its own index
  EXPECT_EQ(map.keys(), (std::vector<K>{K("x"), K("y")}));
  EXPECT_EQ(copy.keys(), (std::vector<K>{K("x")}));

  OrderedMap<K, int> moved = std::move(copy);
  EXPECT_EQ(moved.at(K("x")), 10);
  moved.put(K("z"), 3);
  // Looks up a key added after the move, which works only if the lookup arrived together with the
  // entries.
  EXPECT_EQ(moved.find(K("z"))->second, 3);

  EXPECT_EQ(map, (OrderedMap<K, int>{{K("x"), 1}, {K("y"), 2}}));
  // The same pairs in the other order are not equal.
  EXPECT_FALSE(map == (OrderedMap<K, int>{{K("y"), 2}, {K("x"), 1}}));
}

TYPED_TEST(OrderedContainers, MapAssignsOverEntriesOfItsOwn) {
  using K = TypeParam;
  // "x" is second here and first in the source, so a lookup left over from before the assignment
  // would find the wrong entry, and "old" would still seem present.
  OrderedMap<K, int> target{{K("old"), 7}, {K("x"), 8}};
  const OrderedMap<K, int> source{{K("x"), 1}, {K("y"), 2}};
  target = source;
  EXPECT_EQ(target, source);
  EXPECT_FALSE(target.contains(K("old")));
  target.put(K("x"), 5);
  // The write to the target must not show in the source it was assigned from.
  EXPECT_EQ(source.at(K("x")), 1);
}

TYPED_TEST(OrderedContainers, SetKeepsFirstInsertionPlace) {
  using K = TypeParam;
  OrderedSet<K> set;
  EXPECT_TRUE(set.insert(K("chat-2")));
  EXPECT_TRUE(set.insert(K("chat-1")));
  // A repeated insert reports false and does not move the key.
  EXPECT_FALSE(set.insert(K("chat-2")));
  EXPECT_TRUE(set.insert(K("chat-3")));
  EXPECT_EQ(set.toVector(), (std::vector<K>{K("chat-2"), K("chat-1"), K("chat-3")}));

  OrderedSet<K> copy = set;
  EXPECT_TRUE(copy.erase(K("chat-2")));
  // Erased first, so this insert counts as new and goes to the end.
  copy.insert(K("chat-2"));
  EXPECT_EQ(copy.toVector(), (std::vector<K>{K("chat-1"), K("chat-3"), K("chat-2")}));
  EXPECT_TRUE(set.contains(K("chat-2")));
  EXPECT_EQ(set.front(), K("chat-2"));
  // Both hold the same three keys, only in a different order.
  EXPECT_FALSE(set == copy);

  for (auto it = copy.begin(); it != copy.end();) {
    it = *it == K("chat-3") ? copy.erase(it) : std::next(it);
  }
  EXPECT_EQ(copy, (OrderedSet<K>{K("chat-1"), K("chat-2")}));
}

}  // namespace
}  // namespace mirelvoss
