/*
 * Follows watches of a guard through revoke, which ends the watches taken before it but not later
 * ones, and through destruction, which leaves the watches of a copy alive.
 */
#include "base/weak_guard.h"

#include <optional>

#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

TEST(WeakGuard, WatchesEndWithTheGuardOrItsRevokeButNotWithACopy) {
  WeakGuard::Watch early;
  EXPECT_FALSE(early) << "a watch of nothing";
  // The optional lets the test destroy the guard with reset() while its watches remain.
  std::optional<WeakGuard> guard(std::in_place);
  early = guard->watch();
  EXPECT_TRUE(early);

  guard->revoke();
  EXPECT_FALSE(early);
  WeakGuard::Watch late = guard->watch();
  EXPECT_TRUE(late);

  WeakGuard copy = *guard;
  const WeakGuard::Watch ofCopy = copy.watch();
  guard.reset();
  EXPECT_FALSE(late);
  EXPECT_TRUE(ofCopy) << "the copy guards another object";
}

}  // namespace
}  // namespace mirelvoss
