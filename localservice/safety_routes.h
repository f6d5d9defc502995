#pragma once
// The safety routes: POST "/api/block" {"userId", "blocked"} and GET "/api/blocks" (a
// BlocksResponse) for an account that may use the application; POST "/api/reports"
// (localservice/reports.h), refused 401 "account_restricted" for an account that is not in
// good standing and 403 "consent_required" for one owing consent; GET and POST
// "/api/complaints" (localservice/complaints.h) for anyone.

#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Accounts;
class ApiRoutes;
class Chats;
class Complaints;
class Reports;

class SafetyRoutes {
 public:
  SafetyRoutes(Accounts& accounts, Chats& chats, Reports& reports, Complaints& complaints,
               const ApiRoutes& routes, Clock& clock);

  static bool owns(const HttpRequest& request);
  HttpResponse handle(const HttpRequest& request);

 private:
  Accounts& accounts_;
  Chats& chats_;
  Reports& reports_;
  Complaints& complaints_;
  const ApiRoutes& routes_;
  Clock& clock_;
};

}  // namespace mirelvoss::localservice
