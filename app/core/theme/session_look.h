#pragma once
// What the look and the page transition need of the session: the signed-in account's
// appearance and whether the session is ready. A selection of the session, so that screens
// are not rebuilt on unrelated session changes.

#include <optional>

#include "app/core/theme/appearance.h"
#include "base/provider.h"

namespace mirelvoss {

struct SessionLook {
  // The account's appearance while the session is Ready or behind a gate (the last known
  // state while it reloads); none when signed out or not yet known.
  std::optional<Appearance> appearance;
  // Whether the session is Ready: only then does the account's motion choice count.
  bool ready = false;

  friend bool operator==(const SessionLook& a, const SessionLook& b) {
    if (a.ready != b.ready || a.appearance.has_value() != b.appearance.has_value()) return false;
    return !a.appearance || sameAppearance(*a.appearance, *b.appearance);
  }
};

extern const Provider<SessionLook> sessionLookProvider;

}  // namespace mirelvoss
