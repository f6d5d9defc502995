/*
 * Turns a session value and a path into a redirect, with no state of its own. gateRedirect() first
 * settles whether the account is known, then picks the target by its kind, using homeOf() for held
 * accounts.
 */
#include "app/features/gate/gate.h"

namespace mirelvoss {

QString homeOf(const SessionState& state) {
  switch (state.kind()) {
    case SessionState::Kind::SignedOut:
      return QStringLiteral("/signin");
    case SessionState::Kind::Ready:
      return QStringLiteral("/home");
    case SessionState::Kind::Gate:
      break;
  }
  switch (state.screen()) {
    case HomeScreen::restricted:
      return QStringLiteral("/restricted");
    case HomeScreen::consent:
      return QStringLiteral("/consent");
    case HomeScreen::setup:
      return QStringLiteral("/setup");
    case HomeScreen::app:
      break;
  }
  return QStringLiteral("/home");
}

bool openToEveryone(QStringView path) {
  // The trailing slash matters: "/legal/terms" is open, "/legal" alone is not.
  return path.startsWith(u"/legal/") || path == u"/complaints";
}

bool signingIn(QStringView path) {
  return path == u"/signin" || path.startsWith(u"/signin/");
}

std::optional<QString> gateRedirect(const SessionValue& value, QStringView path, bool pending) {
  // The last known state: while loading or after a failure, the one before.
  const SessionState* state = value.value();
  // Signed out with a sign-in pending counts as not known, so it skips the switch and ends at
  // "/unreachable" below.
  if (state && !(state->isSignedOut() && pending)) {
    // Tested only once a state is known: before that, even a legal page is sent to "/loading".
    if (openToEveryone(path)) return std::nullopt;
    switch (state->kind()) {
      case SessionState::Kind::SignedOut:
        if (signingIn(path)) return std::nullopt;
        return QStringLiteral("/signin");
      case SessionState::Kind::Gate: {
        const QString home = homeOf(*state);
        if (path == home) return std::nullopt;
        return home;
      }
      case SessionState::Kind::Ready:
        for (QStringView waiting :
             {u"/loading", u"/unreachable", u"/restricted", u"/consent", u"/setup"}) {
          if (path == waiting) return QStringLiteral("/home");
        }
        if (signingIn(path)) return QStringLiteral("/home");
        return std::nullopt;
    }
  }
  // Nothing known yet, or signed out while a verified sign-in waits for its account.
  const QString target =
      value.hasError() || state ? QStringLiteral("/unreachable") : QStringLiteral("/loading");
  // Staying when already at the target is what ends the redirects.
  if (path == target) return std::nullopt;
  return target;
}

}  // namespace mirelvoss
