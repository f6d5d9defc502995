/*
 * Answers the requests that find a person by username, open a chat, and make or check an invite.
 * Callers ask owns first, because handle takes any POST left over after its path checks for a new
 * invite. The invite check is answered before any session is looked up, while the other routes
 * first get their account id from ApiRoutes. The steps refuse by throwing ApiError, which handle
 * turns into the error response.
 */
#include "localservice/people_routes.h"

#include <QRegularExpression>

#include "app/gen/api.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/sign_in.h"

namespace mirelvoss::localservice {

namespace {

// The sizes are compared first, which keeps the index in range and tells /api/invite from
// /api/invite/abc.
bool isPath(const HttpRequest& request, std::initializer_list<const char*> path) {
  if (request.segments.size() != qsizetype(path.size())) return false;
  qsizetype i = 0;
  for (const char* segment : path) {
    if (request.segments[i++] != QLatin1String(segment)) return false;
  }
  return true;
}

// The third segment is the code; it is accepted here whatever it holds, and inviteInfo judges its
// form.
bool isInviteCheck(const HttpRequest& request) {
  return request.segments.size() == 3 && request.segments[0] == QLatin1String("api") &&
         request.segments[1] == QLatin1String("invite");
}

}  // namespace

// All but linkBase are kept as references, so those objects must outlive this one.
PeopleRoutes::PeopleRoutes(Db& db, Accounts& accounts, Chats& chats, SignIn& signIn,
                           const ApiRoutes& api, Clock& clock, std::function<QString()> linkBase)
    : db_(db),
      accounts_(accounts),
      chats_(chats),
      signIn_(signIn),
      api_(api),
      clock_(clock),
      linkBase_(std::move(linkBase)) {}

// Only a POST to /api/chats is claimed, which leaves other methods on that path to other routes.
// The remaining paths are claimed for every method, and handle answers a wrong one with 405.
bool PeopleRoutes::owns(const HttpRequest& request) {
  return isPath(request, {"api", "find"}) || isPath(request, {"api", "invite"}) ||
         isInviteCheck(request) || (isPath(request, {"api", "chats"}) && request.method == "POST");
}

HttpResponse PeopleRoutes::handle(const HttpRequest& request) {
  try {
    if (isInviteCheck(request)) {
      if (request.method != "GET") throw ApiError(405, "method_not_allowed");
      return inviteInfo(request.segments[2]);
    }
    const std::string accountId = api_.appUserOf(request);
    if (isPath(request, {"api", "find"})) {
      if (request.method != "GET") throw ApiError(405, "method_not_allowed");
      return find(request, accountId);
    }
    if (request.method != "POST") throw ApiError(405, "method_not_allowed");
    if (isPath(request, {"api", "chats"})) return startChat(request, accountId);
    bodyOf(request);  // {} is all an invite asks for, but it must be an object
    // Each POST calls createInvite; an earlier code that inviteOf would return is not looked for
    // here.
    return HttpResponse::json(
        200, Json{{"link", inviteLink(signIn_.createInvite(accountId)).toStdString()}});
  } catch (const ApiError& error) {
    return HttpResponse::error(error.status(), error.code());
  }
}

HttpResponse PeopleRoutes::find(const HttpRequest& request, const std::string& accountId) {
  // The limit comes before the query, so lookups that find nobody fall under it as well. The times
  // are held in memory for each account and start empty with a new PeopleRoutes.
  if (!withinLimit(lookups_[accountId], clock_.nowMs(), kFindWindowMs, kFindBurst))
    throw ApiError(429, "rate_limited");
  // A missing parameter gives an empty string, which is looked up like any other name.
  const std::string username =
      request.query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded).toStdString();
  auto row = db_.query("SELECT id FROM accounts WHERE username = ?1");
  std::optional<Account> person;
  if (row.bind(1, username).next()) person = accounts_.byId(row.text(0));
  if (!person) return HttpResponse::json(200, Json{{"result", "none"}});
  if (person->id == accountId) return HttpResponse::json(200, Json{{"result", "self"}});

  // The members table is joined to itself on the chat, one side for each person, so a row appears
  // only for a chat that holds both. The first row is enough.
  auto shared = db_.query(
      "SELECT a.chat_id FROM members a JOIN members b ON a.chat_id = b.chat_id "
      "WHERE a.account_id = ?1 AND b.account_id = ?2");
  // Stays JSON null when the two share no chat, and goes out that way.
  Json chatId;
  if (shared.bind(1, accountId).bind(2, person->id).next()) chatId = shared.text(0);
  // Pictures are not served here: a found person has none.
  return HttpResponse::json(200, Json{{"result", "found"},
                                      {"user", PersonDto{.id = person->id,
                                                         .username = person->username,
                                                         .displayName = person->displayName()}
                                                   .toJson()},
                                      {"chatId", chatId},
                                      {"avatar", nullptr}});
}

HttpResponse PeopleRoutes::startChat(const HttpRequest& request, const std::string& accountId) {
  const Json body = bodyOf(request);
  const Json& userId = json::field(body, "userId");
  if (!userId.is_string()) throw ApiError(400, "invalid");
  const std::optional<Account> other = accounts_.byId(userId.get<std::string>());
  // The account's own id gets the same 404 as an unknown one, so nobody opens a chat with
  // themselves.
  if (!other || other->id == accountId) throw ApiError(404, "not_found");
  return HttpResponse::json(200, Json{{"chatId", chats_.open(accountId, other->id)}});
}

HttpResponse PeopleRoutes::inviteInfo(const QString& code) const {
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
  // A malformed code, an unknown one and one whose inviter cannot be found all get this same body
  // with status 200, so a client must read "valid" and not the status.
  const Json notValid{{"valid", false}};
  if (!shape.match(code).hasMatch()) return HttpResponse::json(200, notValid);
  auto row = db_.query("SELECT inviter_id FROM invites WHERE code = ?1");
  if (!row.bind(1, code.toStdString()).next()) return HttpResponse::json(200, notValid);
  const std::optional<Account> inviter = accounts_.byId(row.text(0));
  if (!inviter) return HttpResponse::json(200, notValid);
  return HttpResponse::json(200, Json{{"valid", true},
                                      {"inviter", Json{{"username", inviter->username},
                                                       {"displayName", inviter->displayName()}}}});
}

QString PeopleRoutes::inviteLink(const std::string& code) const {
  // The base is asked for at each call and not stored, so a link follows whatever linkBase_
  // returns at that moment.
  return linkBase_() + QStringLiteral("/invite/") + QString::fromStdString(code);
}

std::optional<std::string> PeopleRoutes::inviteOf(const std::string& accountId) const {
  // No order is given, so with several invites any one of them may come back.
  auto row = db_.query("SELECT code FROM invites WHERE inviter_id = ?1 LIMIT 1");
  if (!row.bind(1, accountId).next()) return std::nullopt;
  return row.text(0);
}

}  // namespace mirelvoss::localservice
