// Search in a chat over real sockets: pages newest first with their cursor, a page that found
// nothing but has more to look at, what the query must be, whose messages count, and the
// rate limit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/protocol.h"
#include "base/manual_clock.h"
#include "localservice/messages.h"
#include "localservice/search_routes.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

using localservice::SearchRoutes;

class SearchTest : public ::testing::Test {
 protected:
  // The clock is declared before the service, and members are built in that order, so its address
  // is good here and stays so until the service is gone.
  SearchTest() : service(&clock) {
    ana = service.addAccount(kAna, "ana");
    ben = service.addAccount(kBen, "ben", "de");
    service.addAccount("cleo@example.test", "cleo", "fr");
    chat = service.openChat(kAna, kBen);
    anaCookie = service.sessionFor(kAna);
  }

  // Posts inside the service, with no socket needed. value() throws if the post was refused, so a
  // test cannot go on with a message that is missing.
  std::string post(const std::string& sender, const std::string& text) {
    return service.service().messages().post(sender, chat, text).value();
  }

  // Leaves the status to the caller, since some tests are after the refusals; page() is for
  // searches by ana that must succeed.
  HttpReply search(const Json& body, const std::string& cookie) {
    return httpCall(service.baseUrl(), "POST",
                    QString::fromStdString("/api/chats/" + chat + "/search"), body, cookie);
  }
  SearchPageDto page(const Json& body) {
    HttpReply reply = search(body, anaCookie);
    EXPECT_EQ(reply.status, 200) << reply.raw.toStdString();
    return SearchPageDto::fromJson(reply.body);
  }

  ManualClock clock;
  LocalService service;
  std::string ana, ben, chat, anaCookie;
};

TEST_F(SearchTest, PagesGoNewestFirstUntilNoNext) {
  std::vector<std::string> apples;  // oldest first
  // Matches alternate with other messages and their senders alternate too, so pages have to skip
  // some messages and match texts by both people.
  for (int i = 0; i < 45; ++i) {
    apples.push_back(post(i % 2 ? ana : ben, "An Apple  pie " + std::to_string(i)));
    post(ana, "something else");
  }

  // The query is compared trimmed, with runs of spaces as one, without case.
  SearchPageDto first = page(Json{{"q", "  aN   APPLE "}});
  ASSERT_EQ(first.hits.size(), std::size_t(SearchRoutes::kSearchPage));
  EXPECT_EQ(first.hits.front().id, apples.back());
  for (std::size_t i = 1; i < first.hits.size(); ++i)
    EXPECT_LT(first.hits[i].seq, first.hits[i - 1].seq);
  ASSERT_TRUE(first.next);
  // The cursor is the seq of the last hit, and a search looks strictly before it, so the next page
  // neither repeats nor skips a match.
  EXPECT_EQ(*first.next, first.hits.back().seq);

  std::vector<std::string> found;
  for (const SearchHit& hit : first.hits) found.push_back(hit.id);
  std::optional<std::int64_t> next = first.next;
  // Each page starts below the cursor it was given, so the loop moves towards the oldest message.
  // The assertion on empty pages leaves the test if one comes back without hits.
  while (next) {
    SearchPageDto more = page(Json{{"q", "an apple"}, {"before", *next}});
    ASSERT_FALSE(more.hits.empty());
    EXPECT_LT(more.hits.front().seq, *next);
    for (const SearchHit& hit : more.hits) found.push_back(hit.id);
    next = more.next;
  }
  // Comparing with the whole list reversed covers order, gaps and repeats at the page borders in
  // one go.
  EXPECT_EQ(found, std::vector<std::string>(apples.rbegin(), apples.rend()));
}

TEST_F(SearchTest, APageThatFoundNothingStillLeadsOn) {
  const std::string old = post(ben, "the needle");
  // One search looks through a limited number of messages. Five more than kSearchScan lie above
  // the needle, so the first search ends before reaching it.
  for (int i = 0; i < SearchRoutes::kSearchScan + 5; ++i) post(ana, "hay");

  SearchPageDto empty = page(Json{{"q", "needle"}});
  EXPECT_TRUE(empty.hits.empty());
  // Without this cursor a client would take the empty page for the end and never find the needle.
  ASSERT_TRUE(empty.next);
  SearchPageDto found = page(Json{{"q", "needle"}, {"before", *empty.next}});
  ASSERT_EQ(found.hits.size(), 1u);
  EXPECT_EQ(found.hits[0].id, old);
  EXPECT_EQ(found.next, std::nullopt);
  // Nothing found and nothing left: no next.
  SearchPageDto none = page(Json{{"q", "thimble"}, {"before", *empty.next}});
  EXPECT_TRUE(none.hits.empty());
  // The same cursor as before, now with a word that is nowhere: the search gets to the start of
  // the chat, so there is nothing to go on to.
  EXPECT_EQ(none.next, std::nullopt);
}

TEST_F(SearchTest, OnlyWhatTheSearcherStillSees) {
  const std::string theirs = post(ben, "Kuchen mit Sahne");
  const std::string mine = post(ana, "kuchen for me");
  const std::string deleted = post(ana, "kuchen gone");
  const std::string hidden = post(ben, "kuchen hidden");
  auto& messages = service.service().messages();
  // The first argument says who deletes. Scope "both" takes the message from ana and ben, "me"
  // from ana only, which leaves her two of the four.
  messages.remove({ana}, ClientMessageDelete{.id = deleted, .scope = {"both"}});
  messages.remove({ana}, ClientMessageDelete{.id = hidden, .scope = {"me"}});

  SearchPageDto result = page(Json{{"q", "kuchen"}});
  ASSERT_EQ(result.hits.size(), 2u);
  EXPECT_EQ(result.hits[0].id, mine);
  EXPECT_EQ(result.hits[1].id, theirs);
  // ben's German text reaches ana translated: the match is in its original.
  EXPECT_EQ(result.hits[0].in.value, "body");
  EXPECT_EQ(result.hits[1].in.value, "original");
  // ben did not hide his own message.
  HttpReply forBen = search(Json{{"q", "kuchen"}}, service.sessionFor(kBen));
  // His three are the two that ana found and the one she hid for herself; the one deleted for both
  // is gone for him too.
  EXPECT_EQ(SearchPageDto::fromJson(forBen.body).hits.size(), 3u);
}

TEST_F(SearchTest, WhatASearchRefuses) {
  post(ana, "hello");
  std::string hundred, hundredOne;
  for (int i = 0; i < 100; ++i) hundred += "\xF0\x9F\x98\x80";  // one code point, two units
  // The hundred signs are 200 UTF-16 units and 400 bytes, so they pass only if code points are
  // counted. One more letter makes 101 and is too long.
  hundredOne = hundred + "x";
  // The name tells the cases apart when one fails, and a null error marks the case that succeeds.
  // Blanks are trimmed before counting, so " h " has one code point and is short.
  struct Case {
    const char* name;
    Json body;
    std::string cookie;
    int status;
    const char* error;
  } cases[] = {
      {"one code point", Json{{"q", " h "}}, anaCookie, 400, "query_short"},
      {"only spaces", Json{{"q", "     "}}, anaCookie, 400, "query_short"},
      {"101 code points", Json{{"q", hundredOne}}, anaCookie, 400, "query_long"},
      {"100 code points", Json{{"q", hundred}}, anaCookie, 200, nullptr},
      {"no query", Json::object(), anaCookie, 400, "invalid"},
      {"a cursor that is no number", Json{{"q", "hello"}, {"before", "9"}}, anaCookie, 400,
       "invalid"},
      {"signed out", Json{{"q", "hello"}}, "", 401, "unauthorized"},
      {"not in the chat", Json{{"q", "hello"}}, service.sessionFor("cleo@example.test"), 404,
       "not_found"},
  };
  for (const Case& c : cases) {
    HttpReply reply = search(c.body, c.cookie);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.error) {
      EXPECT_EQ(reply.error(), c.error) << c.name;
    }
  }
  // The path exists for POST only, so even a member of the chat gets 405 with GET.
  EXPECT_EQ(
      httpCall(service.baseUrl(), "GET", QString::fromStdString("/api/chats/" + chat + "/search"),
               std::nullopt, anaCookie)
          .status,
      405);
}

TEST_F(SearchTest, SearchesAreLimitedPerAccountAndWindow) {
  // The manual clock does not move during the loop, so the whole burst falls into one window,
  // however slowly the test runs.
  for (int i = 0; i < SearchRoutes::kSearchBurst; ++i)
    ASSERT_EQ(search(Json{{"q", "hello"}}, anaCookie).status, 200) << i;
  const HttpReply limited = search(Json{{"q", "hello"}}, anaCookie);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.error(), "rate_limited");
  // The count belongs to the account and not to the chat: ben can still search where ana cannot.
  EXPECT_EQ(search(Json{{"q", "hello"}}, service.sessionFor(kBen)).status, 200);
  // A full window later ana's count is free again, without any real waiting.
  clock.advance(SearchRoutes::kSearchWindowMs);
  EXPECT_EQ(search(Json{{"q", "hello"}}, anaCookie).status, 200);

  // Tests of the client make the refusal come at once.
  service.failRoute("/api/chats/" + chat + "/search", 429, "rate_limited");
  EXPECT_EQ(search(Json{{"q", "hello"}}, anaCookie).error(), "rate_limited");
  // The forced failure is used up by one request. With the clock moved on and few searches since,
  // ana's own limit plays no part in either answer.
  EXPECT_EQ(search(Json{{"q", "hello"}}, anaCookie).status, 200);
}

}  // namespace
}  // namespace mirelvoss::test
