#pragma once
// Complaints (GET and POST "/api/complaints"), open to anyone, signed in or not. GET answers
// the address the form starts with: the account's, or "" signed out. POST takes {"email",
// "type", "body", "lang"}; a field that does not pass is refused 400 {"error": "invalid",
// "field": <key>}, a body that is no JSON object 400 {"error": "invalid"}; a sender (the
// account, or signed out the peer address) may send kPerHour an hour (429 "rate_limited").

#include <string>

#include "app/gen/wire.h"
#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Db;

class Complaints {
 public:
  static constexpr int kMaxBody = 5000;  // UTF-16 code units
  static constexpr int kMaxEmail = 254;
  static constexpr int kPerHour = 5;

  Complaints(Db& db, Clock& clock);

  // POST: the answer, a ComplaintResponse or a refusal.
  HttpResponse file(const std::string& sender, const HttpRequest& request);

 private:
  Db& db_;
  Clock& clock_;
};

}  // namespace mirelvoss::localservice
