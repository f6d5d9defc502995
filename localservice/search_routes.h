#pragma once
// Search in one chat: POST /api/chats/<id>/search {"q", "before"?} answers a SearchPageDto,
// hits newest first. The query is compared as the client compares it (trimmed, every run of
// white space one space, lower case) with the text of each message as written, and must
// hold 2 to 100 code points (400 "query_short", "query_long"). One page looks at no more
// than kSearchScan messages below "before" (the newest without it) and holds at most
// kSearchPage hits; "next" is the "before" of the rest, null when nothing older is left, so
// a page can be empty and still have a next. Past kSearchBurst searches within
// kSearchWindowMs: 429 "rate_limited". Another account's chat: 404. Session and gates as
// for the chat routes.

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Accounts;
class ApiRoutes;
class Chats;
class Db;

class SearchRoutes {
 public:
  static constexpr int kSearchPage = 20;
  static constexpr int kSearchScan = 200;
  static constexpr int kSearchBurst = 60;
  static constexpr std::int64_t kSearchWindowMs = 60'000;

  SearchRoutes(Db& db, Accounts& accounts, Chats& chats, const ApiRoutes& api, Clock& clock);

  static bool owns(const HttpRequest& request);
  HttpResponse handle(const HttpRequest& request);

 private:
  Json page(const std::string& chatId, const std::string& accountId, const QString& query,
            std::int64_t before);

  Db& db_;
  Accounts& accounts_;
  Chats& chats_;
  const ApiRoutes& api_;
  Clock& clock_;
  std::map<std::string, std::deque<std::int64_t>> searches_;
};

}  // namespace mirelvoss::localservice
