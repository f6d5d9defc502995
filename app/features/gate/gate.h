#pragma once
// The session gate: before any navigation takes effect, it decides from the session whether the
// user may be at a location, and where to send them when not: the loading page while nothing
// is known, the unreachable page when the account cannot be known (or a verified sign-in
// still waits for it), sign-in when signed out, the one gate screen a held account must pass,
// or the home screen.

#include <optional>

#include <QString>
#include <QStringView>

#include "app/core/session/session.h"

namespace mirelvoss {

// "/signin" when signed out; "/restricted", "/consent" or "/setup" for a held account;
// "/home" when ready.
QString homeOf(const SessionState& state);
// The legal documents and "/complaints" are open whatever the session.
bool openToEveryone(QStringView path);
// "/signin" and the locations under it.
bool signingIn(QStringView path);

// Where to go instead of path (the location's path, without its query), or none to stay.
// value: the session's published value; pending: a verified sign-in waits for its account.
std::optional<QString> gateRedirect(const SessionValue& value, QStringView path, bool pending);

}  // namespace mirelvoss
