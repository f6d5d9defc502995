// The search of one chat over a service the test plays: the pause in typing, queries that
// count as the same, the length limits, paging older and newer hits with the counter's texts,
// empty pages passed over, the service's refusals, answers dropped once they are out of date,
// and the bar's keys and buttons.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/features/chat/search/chat_search.h"
#include "app/features/chat/search/chat_search_bar.h"
#include "base/manual_clock.h"
#include "base/shared_future.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");

QCoro::Task<SearchPageDto> answerOf(SharedFuture<SearchPageDto> answer) {
  co_return co_await answer;
}

SearchPageDto page(std::vector<std::pair<std::string, std::int64_t>> hits,
                   std::optional<std::int64_t> next) {
  SearchPageDto out;
  for (auto& [id, seq] : hits) out.hits.push_back(SearchHit{.id = id, .seq = seq});
  out.next = next;
  return out;
}

// Plays the service: every request waits until the test answers it.
class SearchOverPlayedService : public ::testing::Test {
 protected:
  struct Request {
    QString chatId;
    Json body;
    Completer<SearchPageDto> answer;
  };

  void SetUp() override { setAppTexts(Texts::load()); }

  SearchFetch fetch() {
    return [this](QString chatId, Json body) {
      requests.push_back({chatId, body, {}});
      return answerOf(requests.back().answer.future());
    };
  }
  void answer(std::size_t i, SearchPageDto reply) {
    requests.at(i).answer.complete(std::move(reply));
    test::flushEvents();
  }
  void refuse(std::size_t i, const char* code) {
    requests.at(i).answer.fail(std::make_exception_ptr(ApiException(code, 400)));
    test::flushEvents();
  }
  // Types the text and lets the pause pass.
  void typed(const QString& text) {
    search.setQuery(text);
    clock.advance(ChatSearch::kDebounceMs);
    test::flushEvents();
  }

  ManualClock clock{1'000'000};
  std::deque<Request> requests;
  ChatSearch search{fetch(), QStringLiteral("c/1"), clock};
};

TEST_F(SearchOverPlayedService, AsksOnlyAfterAPauseAndOnlyForANewQuery) {
  int changes = 0;
  QObject::connect(&search, &ChatSearch::changed, [&] { ++changes; });

  search.setQuery("m");
  EXPECT_EQ(search.status(), SearchStatus::idle);
  clock.advance(1000);
  EXPECT_TRUE(requests.empty());

  search.setQuery("Ma");
  EXPECT_EQ(search.status(), SearchStatus::loading);
  EXPECT_EQ(search.counter(kEn), "Searching…");
  clock.advance(200);
  // The same query in other letters and spacing: the pause goes on, and the request carries
  // the text as typed last.
  search.setQuery("  mA ");
  clock.advance(99);
  EXPECT_TRUE(requests.empty());
  clock.advance(1);
  test::flushEvents();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].chatId, "c/1");
  EXPECT_EQ(requests[0].body, (Json{{"q", "  mA "}}));

  answer(0, page({{"m9", 9}}, std::nullopt));
  EXPECT_EQ(search.status(), SearchStatus::done);
  search.setQuery("MA");
  clock.advance(1000);
  EXPECT_EQ(requests.size(), 1u) << "the same query asks nothing again";
  EXPECT_EQ(search.hits().size(), 1u);

  // Another query starts over; a change within the pause starts the pause again.
  search.setQuery("mar");
  EXPECT_TRUE(search.hits().empty());
  clock.advance(250);
  search.setQuery("mark");
  clock.advance(250);
  EXPECT_EQ(requests.size(), 1u);
  clock.advance(50);
  test::flushEvents();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, (Json{{"q", "mark"}}));
  EXPECT_GT(changes, 0);
}

TEST_F(SearchOverPlayedService, CountsCodePointsAndRefusesPastAHundredWithoutAsking) {
  EXPECT_EQ(ChatSearch::normalizedQuery(" Der\t\tMARKT \u00a0 heute\n"), "der markt heute");
  // Emoji are two UTF-16 units each but one code point.
  const QString emoji = QStringLiteral("\U0001F600");
  typed(emoji.repeated(100));
  EXPECT_EQ(search.status(), SearchStatus::loading);
  EXPECT_EQ(requests.size(), 1u);
  typed(emoji.repeated(101));
  EXPECT_EQ(search.status(), SearchStatus::tooLong);
  EXPECT_EQ(search.counter(kEn), "Search text is too long");
  EXPECT_EQ(requests.size(), 1u);
  typed(emoji);
  EXPECT_EQ(search.status(), SearchStatus::idle);
  EXPECT_EQ(search.counter(kEn), "");
}

TEST_F(SearchOverPlayedService, PagesOlderPastEmptyPagesAndBackNewer) {
  typed("markt");
  answer(0, page({{"m90", 90}, {"m80", 80}}, 70));
  EXPECT_EQ(search.cursor(), 0);
  EXPECT_EQ(search.jumpSerial(), 1) << "the newest hit is shown";
  EXPECT_EQ(search.current()->id, "m90");
  EXPECT_EQ(search.counter(kEn), "1 of 2+");
  EXPECT_TRUE(search.atNewest());
  EXPECT_FALSE(search.atOldest());

  search.move(+1);
  EXPECT_EQ(search.current()->id, "m80");
  EXPECT_EQ(search.jumpSerial(), 2);
  EXPECT_EQ(search.counter(kEn), "2 of 2+");

  // Past the last loaded hit: the next page, asked once however often the user presses.
  search.move(+1);
  search.move(+1);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, (Json{{"q", "markt"}, {"before", 70}}));
  EXPECT_TRUE(search.loadingMore());
  EXPECT_EQ(search.jumpSerial(), 2);

  // A page that found nothing but leads on is followed at once.
  answer(1, page({}, 40));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, (Json{{"q", "markt"}, {"before", 40}}));
  answer(2, page({{"m12", 12}}, std::nullopt));
  EXPECT_EQ(search.current()->id, "m12") << "the first hit of the new page";
  EXPECT_EQ(search.jumpSerial(), 3);
  EXPECT_EQ(search.counter(kEn), "3 of 3");
  EXPECT_TRUE(search.atOldest());
  search.move(+1);
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_EQ(search.jumpSerial(), 3);

  search.move(-1);
  search.move(-1);
  EXPECT_EQ(search.current()->id, "m90");
  EXPECT_EQ(search.jumpSerial(), 5);
  search.move(-1);
  EXPECT_EQ(search.jumpSerial(), 5);

  // While the page loads history for a hit, the counter says so.
  search.setJumping(true);
  EXPECT_EQ(search.counter(kEn), "Searching…");
  search.setJumping(false);
  EXPECT_EQ(search.counter(kEn), "1 of 3");
}

TEST_F(SearchOverPlayedService, AFirstPageWithoutHitsSaysSoAndEmptyPagesLeadOn) {
  typed("nirgends");
  answer(0, page({}, 100));
  ASSERT_EQ(requests.size(), 2u);
  answer(1, page({}, std::nullopt));
  EXPECT_EQ(search.status(), SearchStatus::none);
  EXPECT_EQ(search.counter(kEn), "No results");
  EXPECT_EQ(search.current(), std::nullopt);
  EXPECT_TRUE(search.atNewest());
  EXPECT_TRUE(search.atOldest());
  EXPECT_EQ(search.jumpSerial(), 0);
}

TEST_F(SearchOverPlayedService, RefusalsShowInTheCounterAndTheSameQueryAsksAgainAfterSome) {
  struct Case {
    const char* code;
    SearchStatus status;
    const char* counter;
    bool asksAgain;  // the same query typed again asks again
  };
  const Case cases[] = {
      {"rate_limited", SearchStatus::slow, "Too many searches. Wait a moment.", true},
      {"network", SearchStatus::error, "Something went wrong. Please try again.", true},
      {"query_short", SearchStatus::idle, "", false},
      {"query_long", SearchStatus::tooLong, "Search text is too long", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    requests.clear();
    ChatSearch one(fetch(), QStringLiteral("c1"), clock);
    one.setQuery("markt");
    clock.advance(ChatSearch::kDebounceMs);
    test::flushEvents();
    ASSERT_EQ(requests.size(), 1u);
    refuse(0, c.code);
    EXPECT_EQ(one.status(), c.status);
    EXPECT_EQ(one.counter(kEn), c.counter);
    one.setQuery("Markt");
    clock.advance(ChatSearch::kDebounceMs);
    test::flushEvents();
    EXPECT_EQ(requests.size(), c.asksAgain ? 2u : 1u);
  }
}

TEST_F(SearchOverPlayedService, AFailedFurtherPageIsAskedForAgainByMovingOn) {
  typed("markt");
  answer(0, page({{"m5", 5}}, 4));
  search.move(+1);
  ASSERT_EQ(requests.size(), 2u);
  refuse(1, "rate_limited");
  EXPECT_EQ(search.status(), SearchStatus::slow);
  EXPECT_EQ(search.hits().size(), 1u) << "the hits stay";
  search.move(+1);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, (Json{{"q", "markt"}, {"before", 4}}));
}

TEST_F(SearchOverPlayedService, DropsAnswersThatCameTooLate) {
  typed("markt");
  // Another query meanwhile: the first answer is not used.
  typed("laden");
  ASSERT_EQ(requests.size(), 2u);
  answer(0, page({{"m1", 1}}, std::nullopt));
  EXPECT_TRUE(search.hits().empty());
  EXPECT_EQ(search.status(), SearchStatus::loading);

  // Letter case and spacing only: the answer still counts.
  search.setQuery("Laden ");
  answer(1, page({{"m2", 2}}, std::nullopt));
  EXPECT_EQ(search.current()->id, "m2");

  // Closed: nothing more is heard.
  typed("brot");
  int changes = 0;
  QObject::connect(&search, &ChatSearch::changed, [&] { ++changes; });
  search.close();
  answer(2, page({{"m3", 3}}, std::nullopt));
  search.setJumping(true);
  search.setQuery("mehl");
  clock.advance(1000);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_TRUE(search.hits().empty());
}

TEST_F(SearchOverPlayedService, TheBarTypesMovesWithEnterAndCloses) {
  bool closed = false;
  ChatSearchBar bar(&search, [&] { closed = true; });
  bar.resize(600, ChatSearchBar::kHeight);
  bar.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.field()->hasFocus(); }));
  EXPECT_FALSE(bar.older()->isEnabled());
  EXPECT_FALSE(bar.newer()->isEnabled());

  QTest::keyClicks(bar.field(), "markt");
  EXPECT_EQ(search.text(), "markt");
  EXPECT_EQ(bar.counter()->text(), "Searching…");
  clock.advance(ChatSearch::kDebounceMs);
  test::flushEvents();
  answer(0, page({{"m3", 3}, {"m2", 2}, {"m1", 1}}, std::nullopt));
  EXPECT_EQ(bar.counter()->text(), "1 of 3");
  EXPECT_TRUE(bar.older()->isEnabled());
  EXPECT_FALSE(bar.newer()->isEnabled());

  QTest::keyClick(bar.field(), Qt::Key_Return);
  EXPECT_EQ(search.cursor(), 1);
  QTest::keyClick(bar.field(), Qt::Key_Return);
  EXPECT_EQ(bar.counter()->text(), "3 of 3");
  EXPECT_FALSE(bar.older()->isEnabled());
  QTest::keyClick(bar.field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(search.cursor(), 1);
  // The keypad's Enter is left to the field.
  QTest::keyClick(bar.field(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(search.cursor(), 1);
  bar.newer()->click();
  EXPECT_EQ(search.cursor(), 0);
  bar.older()->click();
  EXPECT_EQ(search.cursor(), 1);

  bar.closeButton()->click();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace mirelvoss
