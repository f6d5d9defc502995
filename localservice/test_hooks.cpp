/*
 * Carries out the test routes: each branch checks its JSON fields, then changes accounts,
 * messages, downloads or the list of route faults. Bad input leaves as an ApiError before anything
 * is stored. Faults set here are kept in RouteFaults, where take() hands them out per request and
 * counts them down. A route that no branch knows gives no answer, so the caller can try elsewhere.
 */
#include "localservice/test_hooks.h"

#include <algorithm>

#include "app/gen/api.h"
#include "localservice/accounts.h"
#include "localservice/api_error.h"
#include "localservice/downloads.h"
#include "localservice/messages.h"

namespace mirelvoss::localservice {

namespace {

// The caller passes the type check as a member pointer, such as &Json::is_string, so one helper
// serves every field type; a wrong type becomes a 400.
const Json& hookField(const Json& body, const char* key, bool (Json::*test)() const noexcept) {
  const Json& value = json::field(body, key);
  if (!(value.*test)()) throw ApiError(400, "invalid");
  return value;
}

Json hookOk() {
  return Json{{"ok", true}};
}

}  // namespace

void RouteFaults::set(RouteFault fault) {
  // A new fault replaces the one with exactly the same path and method. A fault for any method and
  // one for GET on the same path can therefore stand side by side.
  std::erase_if(faults_, [&fault](const RouteFault& old) {
    return old.path == fault.path && old.method == fault.method;
  });
  // With no delay and no status, or with times 0, nothing is added, so the call only clears the
  // old fault.
  if ((fault.delayMs > 0 || fault.status > 0) && fault.times != 0)
    faults_.push_back(std::move(fault));
}

std::optional<RouteFault> RouteFaults::take(const HttpRequest& request) {
  if (faults_.empty()) return std::nullopt;
  // Segments "api" and "blocks" become "/api/blocks", the form in which fault paths are stored.
  const std::string path = '/' + request.segments.join(QLatin1Char('/')).toStdString();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The first match in the list wins, in the order the faults were set.
    if (it->path != path || (!it->method.empty() && it->method != request.method.toStdString()))
      continue;
    // Copied first, because the next line may erase the entry. With times 2, the first request
    // leaves 1 and the second reaches 0 and removes it, yet both get the fault. A times of -1 is
    // never counted.
    RouteFault fault = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

std::optional<HttpResponse> TestHooks::handle(const QString& route, const Json& body) {
  // Looks up the account named by "email" in the body: 400 when the field is not a string, 404
  // when no account has it.
  auto account = [&] {
    std::optional<Account> found =
        accounts_.byEmail(hookField(body, "email", &Json::is_string).get<std::string>());
    if (!found) throw ApiError(404, "not_found");
    return *found;
  };
  if (route == QLatin1String("access")) {
    Account target = account();
    const Json& access = hookField(body, "access", &Json::is_object);
    try {
      // Parsed only to check the shape; the JSON is stored as it came, so fields the DTO does not
      // carry are kept.
      AccessDto::fromJson(access);
    } catch (const json::FormatError&) {
      throw ApiError(400, "invalid");
    }
    target.me["access"] = access;
    accounts_.saveMe(target.id, target.me);
    return HttpResponse::json(200, hookOk());
  }
  if (route == QLatin1String("notice")) {
    Account target = account();
    const Json& notice = hookField(body, "notice", &Json::is_array);
    if (!std::all_of(notice.begin(), notice.end(),
                     [](const Json& kind) { return kind.is_string(); }))
      throw ApiError(400, "invalid");
    target.me["consent"]["notice"] = notice;
    accounts_.saveMe(target.id, target.me);
    return HttpResponse::json(200, hookOk());
  }
  if (route == QLatin1String("update")) {
    if (json::field(body, "off") == true) {
      downloads_.clear();
      return HttpResponse::json(200, hookOk());
    }
    UpdateOffer offer;
    auto text = [&body](const char* key, std::string& into) {
      if (json::has(body, key)) into = hookField(body, key, &Json::is_string).get<std::string>();
    };
    auto number = [&body](const char* key, std::int64_t& into) {
      if (json::has(body, key))
        into = hookField(body, key, &Json::is_number_integer).get<std::int64_t>();
    };
    text("version", offer.version);
    text("file", offer.file);
    text("published", offer.published);
    number("build", offer.build);
    number("minimumBuild", offer.minimumBuild);
    std::string installer;
    text("installer", installer);
    offer.installer = QByteArray::fromBase64(QByteArray::fromStdString(installer));
    if (json::has(body, "size")) {
      // The optional must hold a value before number() can write through the reference; the 0 is
      // overwritten or the call throws. The digest below works the same way.
      offer.size = 0;
      number("size", *offer.size);
    }
    if (json::has(body, "sha256")) {
      offer.sha256.emplace();
      text("sha256", *offer.sha256);
    }
    if (!Downloads::isFileName(offer.file)) throw ApiError(400, "invalid");
    downloads_.set(std::move(offer));
    return HttpResponse::json(200, Json{{"ok", true}, {"manifest", downloads_.manifest()}});
  }
  if (route == QLatin1String("route")) {
    RouteFault fault;
    fault.path = hookField(body, "path", &Json::is_string).get<std::string>();
    if (json::has(body, "method"))
      fault.method = hookField(body, "method", &Json::is_string).get<std::string>();
    auto number = [&body](const char* key, int fallback) {
      return json::has(body, key) ? hookField(body, key, &Json::is_number_integer).get<int>()
                                  : fallback;
    };
    fault.delayMs = number("delayMs", 0);
    fault.status = number("status", 0);
    if (json::has(body, "error"))
      fault.error = hookField(body, "error", &Json::is_string).get<std::string>();
    fault.times = number("times", -1);
    // A status is either 0, for delay only, or from 400 to 599. The path needs its leading slash
    // to match what take() builds.
    if (fault.path.empty() || fault.path[0] != '/' || fault.delayMs < 0 ||
        (fault.status != 0 && (fault.status < 400 || fault.status > 599)) || fault.error.empty())
      throw ApiError(400, "invalid");
    faults_.set(std::move(fault));
    return HttpResponse::json(200, hookOk());
  }
  if (route == QLatin1String("translation")) {
    const Json& state = hookField(body, "state", &Json::is_string);
    if (state != "pending" && state != "failed") throw ApiError(400, "invalid");
    // A false result means the message's translation could not be held, which is answered with
    // 404.
    if (!messages_.holdTranslation(
            hookField(body, "messageId", &Json::is_string).get<std::string>(),
            state.get<std::string>()))
      throw ApiError(404, "not_found");
    return HttpResponse::json(200, hookOk());
  }
  if (route == QLatin1String("ai")) {
    Account target = account();
    target.me["consent"]["ai"] = hookField(body, "on", &Json::is_boolean);
    accounts_.saveMe(target.id, target.me);
    return HttpResponse::json(200, hookOk());
  }
  return std::nullopt;
}

}  // namespace mirelvoss::localservice
