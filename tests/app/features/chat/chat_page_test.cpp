// What the chat page derives from the summary, the profile and the account: names with their
// fallbacks, the other person, blocked only with a known person, translation, and the
// appearance flags.
#include "app/features/chat/chat_page.h"

#include <gtest/gtest.h>

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// A summary of the chat with ben; nickname: absent (none), JSON null, or a text.
ChatSummary summaryWith(const Json& nickname, bool blocked = false,
                        const char* displayName = "Ben Okafor") {
  // The id and display name differ from those in profileWith ("u-ben-p", "Benjamin"), so an
  // expected value shows which of the two sources it was taken from.
  Json other{
      {"id", "u-ben"}, {"username", "ben"}, {"displayName", displayName}, {"avatar", nullptr}};
  // A discarded value leaves the key out of the object, while nullptr is not discarded and is
  // written as a JSON null, so the parser gets two different inputs.
  if (!nickname.is_discarded()) other["nickname"] = nickname;
  return ChatSummary::fromJson(Json{{"id", "c1"},
                                    {"lastSeq", 3},
                                    {"lastAt", "2024-03-09T08:15:00.000Z"},
                                    {"unread", 0},
                                    {"readSeq", 3},
                                    {"other", other},
                                    {"blocked", blocked}});
}

// The user's own language is fixed at "en", so theirReadLang alone decides whether the languages
// differ; nullptr makes theirs unknown. consent sets only the user's own side, the other side has
// always agreed.
ChatProfileDto profileWith(bool withOther, const Json& theirReadLang = "de", bool consent = true,
                           bool blocked = false, bool muted = false) {
  Json profile{{"id", "c1"},
               {"other", nullptr},
               {"readLang", "en"},
               {"theirReadLang", theirReadLang},
               {"muted", muted},
               {"blocked", blocked},
               {"peerVoice", nullptr},
               {"aiConsent", Json{{"mine", consent}, {"theirs", true}}},
               {"nicknames", Json{{"mine", nullptr}, {"theirs", nullptr}}}};
  // Without this step "other" stays null: a profile that has loaded but names no person, which is
  // not the same as having no profile at all.
  if (withOther) {
    profile["other"] = Json{{"id", "u-ben-p"},   {"username", "ben"}, {"displayName", "Benjamin"},
                            {"avatar", nullptr}, {"bio", ""},         {"bioOriginal", nullptr}};
  }
  return ChatProfileDto::fromJson(profile);
}

// Marks "leave the nickname out" for summaryWith; it is tested there and never put into the JSON.
const Json kAbsent = Json(Json::value_t::discarded);

// An empty optional means that source is not there: not listed, no profile yet, or no account. The
// defaults keep appearance out of the tests that are not about it.
ChatPage derive(std::optional<ChatSummary> summary, std::optional<ChatProfileDto> profile,
                std::optional<Appearance> appearance = std::nullopt, bool reduceMotion = false) {
  ChatPageSources sources;
  sources.summary = std::move(summary);
  sources.profile = std::move(profile);
  sources.appearance = std::move(appearance);
  sources.platformReducesMotion = reduceMotion;
  return deriveChatPage(std::move(sources));
}

// The list's name is the nickname, or its display name when the nickname is null or absent. Only
// when that result is empty does the profile's name step in. So "" with "Ben Okafor" in the list
// shows "Benjamin", not "Ben Okafor", while plainName, which ignores nicknames, stays "Ben
// Okafor".
TEST(ChatPage, NamesFallBackFromTheListToTheProfile) {
  struct Case {
    const char* name;
    std::optional<ChatSummary> summary;
    std::optional<ChatProfileDto> profile;
    QString shown;
    QString plain;
  };
  const Case cases[] = {
      {"nickname", summaryWith("Benny"), profileWith(true), "Benny", "Ben Okafor"},
      {"null nickname", summaryWith(nullptr), profileWith(true), "Ben Okafor", "Ben Okafor"},
      {"no nickname", summaryWith(kAbsent), std::nullopt, "Ben Okafor", "Ben Okafor"},
      // An empty nickname is no name: the profile's display name stands in.
      {"empty nickname", summaryWith(""), profileWith(true), "Benjamin", "Ben Okafor"},
      {"empty everything", summaryWith("", false, ""), profileWith(true), "Benjamin", "Benjamin"},
      {"not listed", std::nullopt, profileWith(true), "Benjamin", "Benjamin"},
      {"nothing known", std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    // The cases are const, so derive receives copies and its moves leave the table untouched.
    const ChatPage page = derive(c.summary, c.profile);
    EXPECT_EQ(page.shownName, c.shown) << c.name;
    EXPECT_EQ(page.plainName, c.plain) << c.name;
  }
}

TEST(ChatPage, BlockedOnlyWithAKnownPerson) {
  struct Case {
    const char* name;
    std::optional<ChatSummary> summary;
    std::optional<ChatProfileDto> profile;
    std::optional<std::string> otherId;
    bool blocked;
  };
  // The person and the block are settled separately. In the listed case without a person in the
  // profile, the id "u-ben" comes from the list and the block from the profile; with no list entry
  // either, the same block counts for nothing.
  const Case cases[] = {
      {"profile says blocked", summaryWith(kAbsent), profileWith(true, "de", true, true), "u-ben-p",
       true},
      // The profile's word counts over the list's.
      {"profile says not blocked", summaryWith(kAbsent, true), profileWith(true), "u-ben-p", false},
      {"list alone says blocked", summaryWith(kAbsent, true), std::nullopt, "u-ben", true},
      {"profile without a person, not listed", std::nullopt, profileWith(false, "de", true, true),
       std::nullopt, false},
      {"profile without a person, listed", summaryWith(kAbsent),
       profileWith(false, "de", true, true), "u-ben", true},
      {"loading and not listed", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const ChatPage page = derive(c.summary, c.profile);
    EXPECT_EQ(page.otherId, c.otherId) << c.name;
    EXPECT_EQ(page.blocked, c.blocked) << c.name;
  }
}

TEST(ChatPage, TranslationNeedsAProfileConsentAndTwoLanguages) {
  struct Case {
    const char* name;
    std::optional<ChatProfileDto> profile;
    // Three states: empty while there is no profile, false when the languages match or theirs is
    // unknown, true when they differ. Consent does not change it, only translationOn.
    std::optional<bool> translating;
    bool on;
  };
  const Case cases[] = {
      {"no profile", std::nullopt, std::nullopt, false},
      {"two languages", profileWith(true, "de"), true, true},
      {"same language", profileWith(true, "en"), false, false},
      {"their language unknown", profileWith(true, nullptr), false, false},
      {"no consent", profileWith(true, "de", false), true, false},
  };
  for (const Case& c : cases) {
    const ChatPage page = derive(summaryWith(kAbsent), c.profile);
    EXPECT_EQ(page.translating, c.translating) << c.name;
    EXPECT_EQ(page.translationOn, c.on) << c.name;
  }
}

TEST(ChatPage, AppearanceFlagsComeFromTheReadyAccount) {
  // bigEmoji and haptics are false here because both are true without an account, so a false
  // result proves the account was read. A null motion means the user made no choice.
  Appearance plain = Appearance::fromJson(Json{{"theme", "auto"},
                                               {"accent", "base"},
                                               {"appAccent", "base"},
                                               {"textSize", 16},
                                               {"bubbleRadius", 17},
                                               {"motion", nullptr},
                                               {"bigEmoji", false},
                                               {"haptics", false}});
  Appearance still = plain;
  still.motion = AppearanceMotion{"off"};
  Appearance moving = plain;
  moving.motion = AppearanceMotion{"on"};
  struct Case {
    const char* name;
    std::optional<Appearance> appearance;
    // The two flags run in opposite senses: reduce is what the desktop asks for, motion is whether
    // the page moves. Without a choice by the account, one is the inverse of the other.
    bool reduce;
    bool motion;
    bool bigEmoji;
  };
  const Case cases[] = {
      {"no account", std::nullopt, false, true, true},
      {"no account, desktop reduces", std::nullopt, true, false, true},
      {"no choice, desktop reduces", plain, true, false, false},
      {"off", still, false, false, false},
      // The account's own choice counts over the desktop's.
      {"on, desktop reduces", moving, true, true, false},
  };
  for (const Case& c : cases) {
    const ChatPage page = derive(std::nullopt, std::nullopt, c.appearance, c.reduce);
    EXPECT_EQ(page.motion, c.motion) << c.name;
    EXPECT_EQ(page.bigEmoji, c.bigEmoji) << c.name;
    // Haptics shares the bigEmoji column, which holds only while every row gives both the same
    // value.
    EXPECT_EQ(page.haptics, c.bigEmoji) << c.name;
  }
}

// Only what a reply quotes is looked up by id, and only once it is stored.
TEST(ChatPage, StoredMessagesThatRepliesQuoteAreFoundById) {
  std::vector<ChatMessage> messages(5);
  messages[0].key = "k1";
  messages[0].message.id = "m1";
  messages[1].key = "k2";
  messages[1].message.id = "m2";
  // Pending messages get a key but no id, so there is nothing a reply could find them by.
  messages[2].key = "c3";
  messages[2].pending = true;
  messages[3].key = "k4";
  messages[3].message.id = "m4";
  // The one quote that resolves: "m2" is stored, so it gets an entry. "m1" and "m4" are stored
  // too, but nothing quotes them.
  messages[3].message.replyTo = "m2";
  messages[4].key = "c5";
  messages[4].pending = true;
  // Quotes an id that is not among the messages; it must add no entry, not even an empty one.
  messages[4].message.replyTo = "gone";
  const auto byId = messagesById(messages);
  ASSERT_EQ(byId.size(), 1u);
  EXPECT_EQ(byId.at("m2").key, "k2");
}

}  // namespace
}  // namespace mirelvoss
