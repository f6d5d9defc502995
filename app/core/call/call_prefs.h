#pragma once
// The account's standing choice for call translation, read from the service at the start of
// every call. Reading is tolerant: anything missing or unknown gives the default of its field,
// and a failed read gives none (the call keeps its defaults).
//
//   CallPrefs prefs = readCallPrefs(reply["callPrefs"]);          // never throws
//   std::optional<CallPrefs> loaded = co_await loadCallPrefs(api); // none when it failed

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "app/core/net/api.h"
#include "app/gen/api.h"
#include "base/provider.h"

namespace mirelvoss {

// "both" and "back": every new call starts with these.
CallPrefs defaultCallPrefs();

// mode and selfView each taken when they are one of their known strings, else their default;
// a value that is not an object counts as an empty one.
CallPrefs readCallPrefs(const Json& value);

// GET "/api/me" and its "callPrefs"; any failure is logged in the call area and gives none.
QCoro::Task<std::optional<CallPrefs>> loadCallPrefs(std::shared_ptr<Api> api);

using CallPrefsLoader = std::function<QCoro::Task<std::optional<CallPrefs>>()>;

// loadCallPrefs with the current Api.
extern const Provider<CallPrefsLoader> callPrefsLoaderProvider;

}  // namespace mirelvoss
