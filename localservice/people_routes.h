#pragma once
// Finding people and inviting new ones: GET /api/find?username=<name> ({"result": "self" |
// "none" | "found"}, the found person with the chat the two already share, or null; 429
// "rate_limited" past kFindBurst lookups within kFindWindowMs), POST /api/chats {"userId"}
// (the chat of the two, made when there is none: {"chatId"}), POST /api/invite {} (a new
// invite of the account: {"link"}), and GET /api/invite/<code>, which answers signed out too:
// {"valid": true, "inviter": {...}} or {"valid": false} (also for a code that cannot be one).
// Everything but the invite check asks for a session of an account that may use the
// application, as the chat routes do.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QString>

#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Accounts;
class ApiRoutes;
class Chats;
class Db;
class SignIn;

class PeopleRoutes {
 public:
  static constexpr int kFindBurst = 30;
  static constexpr std::int64_t kFindWindowMs = 60'000;

  // linkBase: the address invite links start with ("http://127.0.0.1:<port>").
  PeopleRoutes(Db& db, Accounts& accounts, Chats& chats, SignIn& signIn, const ApiRoutes& api,
               Clock& clock, std::function<QString()> linkBase);

  // Whether the request is one of these routes.
  static bool owns(const HttpRequest& request);
  HttpResponse handle(const HttpRequest& request);

  // The address of an invite code: linkBase + "/invite/" + code.
  QString inviteLink(const std::string& code) const;
  // An invite the account made earlier, if any.
  std::optional<std::string> inviteOf(const std::string& accountId) const;

 private:
  HttpResponse find(const HttpRequest& request, const std::string& accountId);
  HttpResponse startChat(const HttpRequest& request, const std::string& accountId);
  HttpResponse inviteInfo(const QString& code) const;

  Db& db_;
  Accounts& accounts_;
  Chats& chats_;
  SignIn& signIn_;
  const ApiRoutes& api_;
  Clock& clock_;
  std::function<QString()> linkBase_;
  std::map<std::string, std::deque<std::int64_t>> lookups_;
};

}  // namespace mirelvoss::localservice
