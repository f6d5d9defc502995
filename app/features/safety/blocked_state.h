#pragma once
// The people the signed-in user has blocked, read from GET "/api/blocks" while someone shows
// them (the blocked page, the privacy page's count). blockChanged invalidates the whole family
// after every block or unblock, so what shows the list reads it again, keeping the previous
// list while it loads.
//
//   container.listen(blockedProvider, [](const AsyncValue<std::optional<BlockedList>>& v) {...});

#include <optional>
#include <vector>

#include <QString>

#include "app/gen/api.h"
#include "base/async_value.h"
#include "base/future_provider.h"
#include "base/provider.h"

namespace mirelvoss {

using BlockedList = std::vector<PersonDto>;

// Equal when they read the same, so that a list read again unchanged is not published again.
bool operator==(const PersonDto& a, const PersonDto& b);

// The list in the service's order for one account; none when the call fails.
extern const FutureFamily<std::optional<BlockedList>, QString> blockedReadProvider;

// The signed-in account's list: a finished none while nobody is signed in.
extern const Provider<AsyncValue<std::optional<BlockedList>>> blockedProvider;

}  // namespace mirelvoss
