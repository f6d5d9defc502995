#pragma once
// Reports of a message or of the other person of a chat (POST "/api/reports"). A body is
// checked key by key against its kind: a key that the kind does not have, a value of the
// wrong type, an unknown reason or details over kMaxDetails UTF-16 units are refused 400
// "invalid"; a message the reporter cannot see, or a person who is not the other member of
// the reporter's chat, 404. A reporter may file kPerHour reports an hour, and kSeriousPerDay
// of the serious reasons a day (429 "rate_limited", 429 "too_many_serious"). A person report
// may block the person in the same step ("block": true).

#include <cstdint>
#include <string>

#include "app/gen/wire.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Chats;
class Db;

class Reports {
 public:
  static constexpr int kMaxDetails = 2000;
  static constexpr int kPerHour = 20;
  static constexpr int kSeriousPerDay = 3;

  Reports(Db& db, Chats& chats, Clock& clock);

  // Files the report of an account that may use the application: the ReportResponse.
  // Fails with ApiError.
  Json file(const std::string& reporterId, const Json& body);

 private:
  int countSince(const std::string& reporterId, std::int64_t sinceMs, bool seriousOnly) const;

  Db& db_;
  Chats& chats_;
  Clock& clock_;
};

}  // namespace mirelvoss::localservice
