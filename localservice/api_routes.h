#pragma once
// The HTTPS interface under /api: sign-in, sign-out, the account, consent and the chats
// (PATCH "/api/chats/<id>" {"muted"} answers the chat's profile). Every route but the
// sign-in asks for the session cookie "pc_session" (401 without a valid one); the chat
// routes also for an account that may use the application (403 while it owes consent).
// The user name can be changed until setup is over, then 409 "locked". Errors answer
// {"error": code}. Safety and the account's picture and end have routes of their own
// (localservice/safety_routes.h, localservice/account_routes.h).

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "localservice/accounts.h"
#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Chats;
class SignIn;

// The JSON object of a request's body; ApiError 400 "invalid" when it is not one.
Json bodyOf(const HttpRequest& request);

// ApiError 403 "consent_required" or "restricted" unless the account may use the app.
void requireAppUse(const Account& account);

// Counts an attempt in a sliding window of times; false, counting nothing, once burst attempts
// stand within the last windowMs.
bool withinLimit(std::deque<std::int64_t>& times, std::int64_t nowMs, std::int64_t windowMs,
                 int burst);

class ApiRoutes {
 public:
  static constexpr const char* kCookie = "pc_session";

  struct Hooks {
    // A session was signed out: its sockets end.
    std::function<void(const std::string& tokenDigest)> sessionEnded;
    // An account changed what others see of it.
    std::function<void(const std::string& accountId)> personChanged;
    // The account as it is answered: its picture's addresses signed afresh.
    std::function<Json(Json me)> shownMe;
    // Requests under /api/native, with the cookie's session when valid.
    std::function<HttpResponse(const HttpRequest&, const std::optional<Session>&)> native;
  };

  ApiRoutes(Accounts& accounts, SignIn& signIn, Chats& chats, Clock& clock, Hooks hooks);

  HttpResponse handle(const HttpRequest& request);

  // The session a request's cookie names, when it is valid.
  std::optional<Session> sessionOf(const HttpRequest& request) const;
  // The id of the account signed in on the request when it may use the app: ApiError 401
  // "unauthorized" without one, 403 "consent_required" or "restricted" when it may not.
  std::string appUserOf(const HttpRequest& request) const;
  Json shownMe(Json me) const;

 private:
  HttpResponse auth(const HttpRequest& request, const QString& action);
  HttpResponse me(const HttpRequest& request, const Account& account);
  HttpResponse consent(const Json& body, Account account);
  HttpResponse chats(const HttpRequest& request, const Account& account);

  Accounts& accounts_;
  SignIn& signIn_;
  Chats& chats_;
  Clock& clock_;
  Hooks hooks_;
};

}  // namespace mirelvoss::localservice
