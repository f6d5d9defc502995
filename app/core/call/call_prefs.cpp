/*
 * Turns the account's stored call choices into CallPrefs. loadCallPrefs fetches the reply and
 * hands its member to readCallPrefs, which starts from the defaults and overwrites what it
 * recognises. The provider binds that load to the Api in use.
 */
#include "app/core/call/call_prefs.h"

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

CallPrefs defaultCallPrefs() {
  return CallPrefs{CallPrefsMode{"both"}, CallPrefsSelfView{"back"}};
}

namespace {

// The member's text when it is a string, else none.
std::optional<std::string> stringMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

CallPrefs readCallPrefs(const Json& value) {
  CallPrefs prefs = defaultCallPrefs();
  if (!value.is_object()) return prefs;
  // Each field is judged alone: an unknown mode with selfView "back" keeps the default mode and
  // still takes the selfView.
  if (auto mode = stringMember(value, "mode"); mode && CallPrefsMode::isKnown(*mode)) {
    prefs.mode = CallPrefsMode{*mode};
  }
  if (auto self = stringMember(value, "selfView"); self && CallPrefsSelfView::isKnown(*self)) {
    prefs.selfView = CallPrefsSelfView{*self};
  }
  return prefs;
}

QCoro::Task<std::optional<CallPrefs>> loadCallPrefs(std::shared_ptr<Api> api) {
  try {
    const Json reply = co_await api->get<Json>(QStringLiteral("/api/me"), readAny);
    // A reply without the member, or one that is not an object, ends as a null Json and so as the
    // defaults; none is left for failures.
    const auto found = reply.is_object() ? reply.find("callPrefs") : reply.end();
    std::optional<CallPrefs> prefs = readCallPrefs(found != reply.end() ? *found : Json());
    co_return prefs;
  } catch (...) {
    appLog(logarea::kCall,
           QStringLiteral("the call preferences could not be read (%1)")
               .arg(QString::fromStdString(errorTypeName(std::current_exception()))));
  }
  co_return std::nullopt;
}

const Provider<CallPrefsLoader> callPrefsLoaderProvider("callPrefsLoader", [](Ref ref) {
  std::shared_ptr<Api> api = ref.watch(apiProvider);
  return CallPrefsLoader([api] { return loadCallPrefs(api); });
});

}  // namespace mirelvoss
