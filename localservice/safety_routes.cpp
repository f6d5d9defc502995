/*
 * Answers the block, complaint and report requests of the HTTP API, leaving storage to the chats,
 * reports and complaints objects. owns() tells whether a request belongs here and has to be asked
 * first, because handle() reads the second path segment without checking. handle() finds the
 * account behind the session, then lets each route apply its own access rules before it acts.
 * Refusals are thrown as ApiError and become error responses in one place at the end.
 */
#include "localservice/safety_routes.h"

#include "app/gen/api.h"
#include "base/clock.h"
#include "localservice/accounts.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/chats.h"
#include "localservice/complaints.h"
#include "localservice/reports.h"

namespace mirelvoss::localservice {

SafetyRoutes::SafetyRoutes(Accounts& accounts, Chats& chats, Reports& reports,
                           Complaints& complaints, const ApiRoutes& routes, Clock& clock)
    : accounts_(accounts),
      chats_(chats),
      reports_(reports),
      complaints_(complaints),
      routes_(routes),
      clock_(clock) {}

bool SafetyRoutes::owns(const HttpRequest& request) {
  const QStringList& path = request.segments;
  // Exactly two segments are required, so "/api/blocks/x" is not taken.
  if (path.size() != 2 || path[0] != QLatin1String("api")) return false;
  return path[1] == QLatin1String("block") || path[1] == QLatin1String("blocks") ||
         path[1] == QLatin1String("reports") || path[1] == QLatin1String("complaints");
}

HttpResponse SafetyRoutes::handle(const HttpRequest& request) {
  try {
    const QString route = request.segments[1];
    std::optional<Session> session = routes_.sessionOf(request);
    std::optional<Account> account = session ? accounts_.byId(session->accountId) : std::nullopt;

    if (route == QLatin1String("complaints")) {
      if (request.method == "GET")
        return HttpResponse::json(200, Json{{"email", account ? account->email : ""}});
      if (request.method != "POST") throw ApiError(405, "method_not_allowed");
      // Complaints need no sign-in, so this route comes before the account check. A sender without
      // an account is identified by network address, and the "peer:" prefix marks such a key as
      // distinct from an account id.
      return complaints_.file(
          account ? account->id : "peer:" + request.peerAddress.toString().toStdString(), request);
    }

    if (!account) throw ApiError(401, "unauthorized");
    const bool accessOk = json::field(json::field(account->me, "access"), "kind") == "ok";
    if (route == QLatin1String("reports")) {
      if (request.method != "POST") throw ApiError(405, "method_not_allowed");
      // Tested before mayUseApp(), so a restricted account gets 401 here, where the block routes
      // below answer 403 "restricted".
      if (!accessOk) throw ApiError(401, "account_restricted");
      if (!account->mayUseApp()) throw ApiError(403, "consent_required");
      return HttpResponse::json(200, reports_.file(account->id, bodyOf(request)));
    }

    if (!account->mayUseApp()) throw ApiError(403, accessOk ? "consent_required" : "restricted");
    if (route == QLatin1String("blocks")) {
      if (request.method != "GET") throw ApiError(405, "method_not_allowed");
      BlocksResponse blocks;
      for (const std::string& id : chats_.blocks().blockedBy(account->id)) {
        // Ids whose account no longer exists are left out of the list.
        if (std::optional<Account> other = accounts_.byId(id))
          blocks.blocked.push_back(
              {.id = other->id, .username = other->username, .displayName = other->displayName()});
      }
      return HttpResponse::json(200, blocks.toJson());
    }
    // Given owns(), only "block" is left at this point. The account checks came first, so a wrong
    // method without a session gets 401, not 405.
    if (request.method != "POST") throw ApiError(405, "method_not_allowed");
    const Json body = bodyOf(request);
    const Json& userId = json::field(body, "userId");
    const Json& blocked = json::field(body, "blocked");
    // The types are checked before get() converts the values, and an account cannot block itself.
    if (!userId.is_string() || !blocked.is_boolean() || userId == account->id)
      throw ApiError(400, "invalid");
    if (!accounts_.byId(userId.get<std::string>())) throw ApiError(404, "not_found");
    // One call serves both directions: `blocked` true sets the block and false lifts it.
    chats_.blocks().set(account->id, userId.get<std::string>(), blocked.get<bool>(),
                        clock_.nowMs());
    return HttpResponse::json(200, Json{{"ok", true}});
  } catch (const ApiError& error) {
    return HttpResponse::error(error.status(), error.code());
  }
}

}  // namespace mirelvoss::localservice
