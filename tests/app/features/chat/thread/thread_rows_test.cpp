// The thread's rows: day rows by local day (across the change to summer time), times that do
// not parse, which neighbours group, and what the jump button counts.
#include <ctime>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/thread/thread_rows.h"
#include "tests/support/scoped_env.h"

namespace mirelvoss {
namespace {

ChatMessage item(const std::string& key, const std::string& sender, const std::string& at,
                 const char* kind = "text", std::int64_t seq = 1) {
  ChatMessage m;
  m.key = key;
  m.message.id = key;
  m.message.seq = seq;
  m.message.senderId = sender;
  m.message.kind = {kind};
  m.message.body = "x";
  m.message.createdAt = at;
  return m;
}

// The rows as "day <key>" and message keys.
std::vector<std::string> shape(const ChatMessages& messages,
                               const std::vector<ThreadEntry>& rows) {
  std::vector<std::string> out;
  for (const ThreadEntry& row : rows) {
    out.push_back(row.isDay() ? "day " + row.day.toStdString() : messages[row.message].key);
  }
  return out;
}

// Local time in Berlin for the test, the system's zone again afterwards.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override {
    zone_.reset();
    tzset();
  }
  std::optional<test::ScopedEnv> zone_{std::in_place, "TZ", "Europe/Berlin"};
};

TEST_F(BerlinTime, DayRowsFollowTheLocalDayAcrossTheChangeToSummerTime) {
  tzset();
  // Summer time starts on 2024-03-31 at 02:00 local (01:00 UTC): that day has 23 hours.
  const ChatMessages messages = {
      item("a", "them", "2024-03-30T22:30:00.000Z"),  // 23:30 on the 30th
      item("b", "them", "2024-03-30T23:30:00.000Z"),  // 00:30 on the 31st
      item("c", "them", "2024-03-31T01:30:00.000Z"),  // 03:30 summer time
      item("d", "them", "2024-03-31T21:59:00.000Z"),  // 23:59 summer time
      item("e", "them", "2024-03-31T22:01:00.000Z"),  // 00:01 on 1 April
  };
  RowTimes times;
  const QDateTime now = QDateTime::fromString("2024-04-01T10:00:00Z", Qt::ISODate);
  const std::vector<ThreadEntry> rows = threadRows(messages, times, now);
  EXPECT_EQ(shape(messages, rows), (std::vector<std::string>{"day 2024-3-30", "a", "day 2024-3-31",
                                                             "b", "c", "d", "day 2024-4-1", "e"}));
  // Within the short day the messages group; across midnight they do not.
  EXPECT_TRUE(sameGroup(messages, rows, 3, 4));
  EXPECT_TRUE(sameGroup(messages, rows, 4, 5));
  EXPECT_FALSE(sameGroup(messages, rows, 5, 6));

  setAppTexts(Texts::load());
  const QLocale en("en");
  EXPECT_EQ(dayLabel(en, lookupIn(en), rows[2].time, now), t(en, "common.yesterday"));
  EXPECT_EQ(dayLabel(en, lookupIn(en), rows[6].time, now), t(en, "common.today"));

  // The same times read again come from the cache and give the same rows.
  EXPECT_EQ(shape(messages, threadRows(messages, times, now)), shape(messages, rows));
}

TEST(ThreadRows, AMessageWhoseTimeDoesNotParseGoesUnderTheCurrentDay) {
  const QDateTime now = QDateTime::fromString("2024-05-02T12:00:00", Qt::ISODate);
  const ChatMessages messages = {
      item("old", "them", "2024-05-01T12:00:00"),
      item("bad", "them", "not a time"),
      item("new", "them", "2024-05-02T11:00:00"),
  };
  RowTimes times;
  const std::vector<ThreadEntry> rows = threadRows(messages, times, now);
  EXPECT_EQ(shape(messages, rows),
            (std::vector<std::string>{"day 2024-5-1", "old", "day 2024-5-2", "bad", "new"}));
  EXPECT_EQ(rows[3].time, now);
}

// Rows kept for the messages a list begins with as the last one did, then the rest appended,
// are the rows of the whole list made anew.
TEST(ThreadRows, RowsKeptForTheSameFirstMessagesAndAppendedAreThoseMadeAnew) {
  const QDateTime now = QDateTime::fromString("2024-05-03T12:00:00", Qt::ISODate);
  const ChatMessage a = item("a", "them", "2024-05-01T12:00:00");
  const ChatMessage b = item("b", "them", "2024-05-02T09:00:00");
  const ChatMessage c = item("c", "me", "2024-05-02T10:00:00");
  const ChatMessage d = item("d", "them", "2024-05-03T08:00:00");
  const ChatMessage bad = item("bad", "them", "not a time");
  struct Case {
    const char* name;
    std::vector<ChatMessage> before;
    std::vector<ChatMessage> after;
    std::size_t same;   // the messages both begin with
    std::size_t fixed;  // what appendRows gives
  };
  const std::vector<Case> cases = {
      {"one arrives on the same day", {a, b}, {a, b, c}, 2, 3},
      {"one arrives on a new day", {a, b, c}, {a, b, c, d}, 3, 4},
      {"the newest goes", {a, b, c}, {a, b}, 2, 2},
      {"one in the middle goes", {a, b, c, d}, {a, c, d}, 1, 3},
      {"all change", {a, b}, {c, d}, 0, 2},
      {"a time that does not parse", {a, b}, {a, b, bad, d}, 2, 2},
  };
  for (const Case& k : cases) {
    const ChatMessages before(k.before);
    const ChatMessages after(k.after);
    RowTimes times;
    std::vector<ThreadEntry> rows = threadRows(before, times, now);
    rows.resize(rowsBefore(rows, k.same));
    EXPECT_EQ(appendRows(after, k.same, rows, times, now), k.fixed) << k.name;
    RowTimes fresh;
    EXPECT_EQ(shape(after, rows), shape(after, threadRows(after, fresh, now))) << k.name;
  }
}

TEST(ThreadRows, NeighboursGroupOnlyWithTheSameSenderOnOneDayAndNeverAsLines) {
  struct Case {
    const char* name;
    ChatMessage first;
    ChatMessage second;
    bool grouped;
  };
  const std::string at = "2024-05-02T10:00:00";
  const std::string later = "2024-05-02T10:05:00";
  const std::vector<Case> cases = {
      {"two texts of theirs", item("1", "them", at), item("2", "them", later), true},
      {"a photo and a text", item("1", "me", at, "photo"), item("2", "me", later), true},
      {"different senders", item("1", "them", at), item("2", "me", later), false},
      {"a call line", item("1", "me", at, "call"), item("2", "me", later), false},
      {"after a call line", item("1", "me", at), item("2", "me", later, "call"), false},
      {"a system line", item("1", "them", at, "system"), item("2", "them", later), false},
      {"another day", item("1", "them", "2024-05-01T10:00:00"), item("2", "them", at), false},
  };
  for (const Case& c : cases) {
    const ChatMessages messages = {c.first, c.second};
    RowTimes times;
    const std::vector<ThreadEntry> rows = threadRows(messages, times, QDateTime());
    const int second = int(rows.size()) - 1;
    EXPECT_EQ(sameGroup(messages, rows, second - 1, second), c.grouped) << c.name;
    // A day row never groups with anything.
    EXPECT_FALSE(sameGroup(messages, rows, 0, 1)) << c.name;
  }
}

TEST(ThreadRows, TheJumpButtonCountsNewMessagesOfTheOtherPersonThatCountAsUnread) {
  const std::string at = "2024-05-02T10:00:00";
  auto call = [&](std::int64_t seq, const char* outcome, const std::string& sender = "them") {
    ChatMessage m = item("c" + std::to_string(seq), sender, at, "call", seq);
    CallLineDto line;
    line.callId = "call";
    line.outcome = {outcome};
    m.message.call = Nullable<CallLineDto>{line};
    return m;
  };
  ChatMessage pending = item("p", "them", at, "text", 0);
  pending.pending = true;
  const ChatMessages messages = {
      item("seen", "them", at, "text", 10),
      item("mine", "me", at, "text", 11),
      item("system", "them", at, "system", 12),
      call(13, "completed"),
      item("text", "them", at, "text", 14),
      call(15, "missed"),
      call(16, "cancelled"),
      call(17, "busy"),
      call(18, "missed", "me"),
      pending,
  };
  EXPECT_EQ(newMessageCount(messages, "me", 10), 4);
  EXPECT_EQ(newMessageCount(messages, "me", 14), 3);
  EXPECT_EQ(newMessageCount(messages, "me", 18), 0);
  EXPECT_EQ(newestStoredSeq(messages), 18);
  EXPECT_EQ(newestStoredSeq({pending}), 0);
}

}  // namespace
}  // namespace mirelvoss
