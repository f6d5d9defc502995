// The caption book: which lines are kept and in what order, the 9 s wait for a translation,
// forgotten ids, and the two free functions on words and shown lines.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/call/caption_book.h"

namespace mirelvoss::caption_book_test {
namespace {

constexpr char kMe[] = "me";
constexpr char kPeer[] = "peer";

LiveDataLine lineOf(std::string id, std::string speaker, std::string original, bool final,
                    std::optional<std::string> translation = std::nullopt, std::string lang = "en",
                    std::string to = "de") {
  LiveDataLine message;
  message.v = 1;
  message.line.id = std::move(id);
  message.line.speakerId = std::move(speaker);
  message.line.original = std::move(original);
  message.line.isFinal = final;
  message.line.translation = std::move(translation);
  message.line.lang = std::move(lang);
  message.line.to = std::move(to);
  return message;
}

// "id" with the marks F(inal) U(ntranslated) S(ame) M(ine) and ":translation" when there is one.
std::string describe(const CaptionLine& line) {
  std::string out = line.id;
  if (line.mine) out += 'M';
  if (line.final) out += 'F';
  if (line.untranslated) out += 'U';
  if (line.same) out += 'S';
  if (!line.translation.empty()) out += ':' + line.translation;
  return out;
}

std::vector<std::string> describe(const std::vector<CaptionLine>& lines) {
  std::vector<std::string> out;
  for (const CaptionLine& line : lines) out.push_back(describe(line));
  return out;
}

using Lines = std::vector<std::string>;

class CaptionBookTest : public ::testing::Test {
 public:
  void peer(const std::string& id, bool final, std::optional<std::string> translation = {},
            std::int64_t at = 0, std::string original = "hallo") {
    book.apply(lineOf(id, kPeer, std::move(original), final, std::move(translation)), kMe, at);
  }
  void mine(const std::string& id, bool final, std::int64_t at = 0) {
    book.apply(lineOf(id, kMe, "hello", final), kMe, at);
  }
  Lines lines() const { return describe(*book.lines()); }

  CaptionBook book;
};

TEST_F(CaptionBookTest, AFourthLinePushesOutTheOldestWhoseLaterUpdatesAreIgnored) {
  mine("a", true);
  peer("b", true, "one");
  peer("c", false);
  peer("d", false);
  EXPECT_EQ(lines(), (Lines{"bF:one", "c", "d"}));
  EXPECT_EQ(book.forgotten(), std::vector<std::string>{"a"});
  const CaptionBook::Lines before = book.lines();
  mine("a", true);
  EXPECT_EQ(book.lines(), before);
}

TEST_F(CaptionBookTest, LinesWaitingForTheirTranslationAreKeptUntilTheWaitEnds) {
  peer("a", true, std::nullopt, 0);
  peer("b", true, std::nullopt, 1'000);
  peer("c", true, std::nullopt, 2'000);
  peer("d", false, std::nullopt, 3'000);
  EXPECT_EQ(lines(), (Lines{"aF", "bF", "cF", "d"}));
  EXPECT_EQ(book.due(), 9'000);

  EXPECT_FALSE(book.tick(8'999));
  EXPECT_TRUE(book.tick(9'000));
  EXPECT_EQ(lines(), (Lines{"aFU", "bF", "cF", "d"}));
  EXPECT_EQ(book.due(), 10'000);

  // Back to three: the given-up line goes, then the partial one; the waiting ones stay.
  peer("e", false, std::nullopt, 9'500);
  EXPECT_EQ(lines(), (Lines{"bF", "cF", "e"}));
  EXPECT_EQ(book.forgotten(), (std::vector<std::string>{"a", "d"}));
}

TEST_F(CaptionBookTest, AnUntranslatedLineStaysSoUntilItsTranslationComes) {
  peer("a", false, std::nullopt, 0);
  peer("a", true, std::nullopt, 1'000);  // final from here: the wait counts from 1,000
  EXPECT_FALSE(book.tick(9'999));
  EXPECT_TRUE(book.tick(10'000));
  EXPECT_EQ(lines(), (Lines{"aFU"}));
  EXPECT_EQ(book.due(), std::nullopt);

  // The agent repeats the final words: still given up.
  peer("a", true, std::nullopt, 11'000);
  EXPECT_EQ(lines(), (Lines{"aFU"}));
  peer("a", true, "hi", 12'000);
  EXPECT_EQ(lines(), (Lines{"aF:hi"}));
}

TEST_F(CaptionBookTest, AFinalLineWhoseWaitIsAlreadyOverArrivesUntranslated) {
  peer("a", true, std::nullopt, 0);
  EXPECT_EQ(lines(), (Lines{"aF"}));
  // No tick in between (the timer came late): the next update of the line gives it up.
  peer("a", true, std::nullopt, 9'000, "hallo du");
  EXPECT_EQ(lines(), (Lines{"aFU"}));
}

TEST_F(CaptionBookTest, ALatePartialChangesNothing) {
  peer("a", true, "hi");
  const CaptionBook::Lines before = book.lines();
  peer("a", false, std::nullopt, 10, "hal");
  EXPECT_EQ(book.lines(), before);
  // An update that changes nothing keeps the list too.
  peer("a", true, "hi", 20);
  EXPECT_EQ(book.lines(), before);
}

TEST_F(CaptionBookTest, OwnLinesNeverWaitAndKeepTheirTranslationBack) {
  LiveDataLine own = lineOf("a", kMe, "hello", true, "hallo");
  own.line.back = "hi";
  book.apply(own, kMe, 0);
  LiveDataLine theirs = lineOf("b", kPeer, "hallo", true, "hello");
  theirs.line.back = "ignored";
  book.apply(theirs, kMe, 0);
  ASSERT_EQ(book.lines()->size(), 2u);
  EXPECT_EQ((*book.lines())[0].back, "hi");
  EXPECT_EQ((*book.lines())[1].back, "");
  mine("c", true, 0);
  EXPECT_EQ(book.due(), std::nullopt);
  EXPECT_FALSE(book.tick(100'000));
}

TEST_F(CaptionBookTest, TheSixtyFifthForgottenIdPushesOutTheFirst) {
  for (int n = 0; n < 68; ++n) peer("L" + std::to_string(n), false);
  const std::vector<std::string> forgotten = book.forgotten();
  ASSERT_EQ(forgotten.size(), 64u);
  EXPECT_EQ(forgotten.front(), "L1");
  EXPECT_EQ(forgotten.back(), "L64");
  // The first forgotten id may come back; the others may not.
  peer("L0", false);
  EXPECT_EQ(lines().back(), "L0");
  peer("L2", false);
  EXPECT_EQ(lines().back(), "L0");
}

TEST_F(CaptionBookTest, SameFollowsTheNewestTranslatedLineOfTheOtherPerson) {
  peer("a", true, "Hallo!");
  EXPECT_EQ(lines(), (Lines{"aFS:Hallo!"}));
  EXPECT_TRUE(book.newest().same);
  peer("b", true, "Guten Tag");
  EXPECT_FALSE(book.newest().same);
  // An update of an older line does not take the place of the newest.
  peer("a", true, "hallo");
  EXPECT_FALSE(book.newest().same);
  EXPECT_EQ(book.newest().order, 1);
  // The same language on both sides is the same, whatever the words.
  book.apply(lineOf("c", kPeer, "hallo", true, "servus", "de", "de"), kMe, 0);
  EXPECT_EQ(lines().back(), "cFS:servus");
  EXPECT_TRUE(book.newest().same);
  // Own lines never count.
  book.apply(lineOf("d", kMe, "hello", true, "Guten Tag"), kMe, 0);
  EXPECT_TRUE(book.newest().same);

  book.clear();
  EXPECT_TRUE(book.lines()->empty());
  EXPECT_EQ(book.newest().order, -1);
  EXPECT_FALSE(book.newest().same);
  EXPECT_TRUE(book.forgotten().empty());
}

TEST(CaptionWords, SameWordsOverUnicodePunctuationSymbolsAndSpace) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Hello, world!", "hello world", true},
      {"  ¿Qué   tal?  ", "qué tal", true},
      {"«Bonjour» — toi…", "bonjour toi", true},
      {"ÄRGER", "ärger", true},
      {"50 € + 3 ≠ 💡x", "50 3 x", true},       // currency, math and emoji symbols
      {"नमस्ते।", "नमस्ते", true},                 // Devanagari danda
      {"مرحبا، كيف؟", "مرحبا كيف", true},      // Arabic comma and question mark
      {"a\u00a0\u2003b\tc\n", "a b c", true},  // Unicode spaces
      {"hello world", "hello  word", false},
      {"helloworld", "hello world", false},
      {"?! … —", "", false},  // no words: never the same
      {"", "", false},
      {"🙂", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameWords(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(CaptionWords, VoiceModeWithoutANoteShowsOnlyWhatTheVoiceDoesNotSpeak) {
  const std::vector<CaptionLine> lines = {
      {"mine", true, "hi", "", "", true, false, false},
      {"spoken", false, "hallo", "hello", "", true, false, false},
      {"same", false, "ok", "ok", "", true, false, true},
      {"given-up", false, "hm", "", "", true, true, false},
  };
  auto ids = [](const std::vector<CaptionLine>& shown) {
    std::vector<std::string> out;
    for (const CaptionLine& line : shown) out.push_back(line.id);
    return out;
  };
  const std::vector<std::string> all = {"mine", "spoken", "same", "given-up"};
  EXPECT_EQ(ids(shownLines(lines, "voice", std::nullopt)),
            (std::vector<std::string>{"mine", "same", "given-up"}));
  EXPECT_EQ(ids(shownLines(lines, "voice", LiveNote::down)), all);
  EXPECT_EQ(ids(shownLines(lines, "both", std::nullopt)), all);
  EXPECT_EQ(ids(shownLines(lines, "text", std::nullopt)), all);
}

}  // namespace
}  // namespace mirelvoss::caption_book_test
