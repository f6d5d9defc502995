// Message labels, call and system line keys, durations, sizes in the ten languages and unread
// counting, each as a table of cases.
#include "app/features/chat/format/format.h"

#include <gtest/gtest.h>

#include "app/features/chat/format/size_label.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Shows which key was looked up and with what, so a case reads as the key it expects.
QString keyLookup(const QString& key, const TextVars& vars) {
  // Each variable is appended as a space, its key, an equals sign and its value, in the
  // container's iteration order. A case with two variables, such as the nickname line, therefore
  // depends on that order: name comes before nickname.
  QString out = key;
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
    out += u' ' + it.key() + u'=' + it.value().toString();
  }
  return out;
}

// The sender is ben, while label() reads as ana, so a message counts as the other person's until a
// case changes senderId.
MessageDto message(std::string kind, std::string body = {}) {
  MessageDto m;
  m.kind = {std::move(kind)};
  m.body = std::move(body);
  m.senderId = "ben";
  return m;
}

// Sets nothing but the kind. Cases then switch on the gate, the soft flag, the name or the length
// one at a time, so a changed label has a single cause.
MediaDto media(std::string kind) {
  MediaDto m;
  m.kind = {std::move(kind)};
  return m;
}

// Without ms the length stays absent, which is not the same as zero: a completed call then gets
// the plain line.
CallLineDto callLine(std::string outcome, bool video, std::optional<std::int64_t> ms = {}) {
  CallLineDto c;
  c.outcome = {std::move(outcome)};
  c.video = video;
  c.durationMs = ms;
  return c;
}

// The viewer is ana and the other person's display name is Ben. Whether a call or a nickname is
// "mine" in the expected keys is decided against ana.
QString label(const MessageDto& m) {
  return labelOf(m, keyLookup, "ana", "Ben");
}

// The order of the rules matters as much as their results: most messages here satisfy several
// rules at once, and the expected key shows which one wins.
TEST(LabelOf, PicksTheFirstRuleThatApplies) {
  // This message also carries a missed call, so the case fails if the call rule is tried before
  // the held one.
  auto held = message("call");
  held.held = true;
  held.call = Nullable<CallLineDto>{callLine("missed", false)};
  EXPECT_EQ(label(held), "report.held");

  // A call field that is present but null and one that was never set both fall back to the plain
  // voice line, so neither may be dereferenced unchecked.
  auto nullCall = message("call");
  nullCall.call = Nullable<CallLineDto>{};
  EXPECT_EQ(label(nullCall), "call.line.voice");
  EXPECT_EQ(label(message("call")), "call.line.voice");

  // The same missed outcome reads as no answer to the caller and as missed to the one called; only
  // senderId differs between the two messages.
  auto myCall = message("call");
  myCall.senderId = "ana";
  myCall.call = Nullable<CallLineDto>{callLine("missed", false)};
  EXPECT_EQ(label(myCall), "call.line.noAnswer");
  auto theirCall = myCall;
  theirCall.senderId = "ben";
  EXPECT_EQ(label(theirCall), "call.line.missed");
  // 65,000 ms is 65 seconds, hence 1:05.
  auto longCall = message("call");
  longCall.call = Nullable<CallLineDto>{callLine("completed", true, 65'000)};
  EXPECT_EQ(label(longCall), "call.line.videoLength length=1:05");

  // The message says photo and has a caption, yet the secret decides: its own kind, video, picks
  // the key and the caption stays out of the label.
  auto secret = message("photo", "caption");
  secret.secret = SecretDto{{Json("once")}, {"video"}, {}, false};
  EXPECT_EQ(label(secret), "secret.onceVideo");

  // 7,400 ms rounds to 7 seconds, and seconds are padded to two digits: 0:07.
  auto voice = message("voice");
  voice.media = media("voice");
  voice.media->durationMs = 7'400;
  EXPECT_EQ(label(voice), "media.voiceLength length=0:07");
  voice.media->gate = MediaDtoGate{"age"};
  EXPECT_EQ(label(voice), "media.voice");  // a withheld voice hides its length
  EXPECT_EQ(label(message("voice")), "media.voice");

  // A text gives its body as it stands, even when empty, instead of falling back to a media key. A
  // system message without meta does the same.
  EXPECT_EQ(label(message("text", "")), "");
  EXPECT_EQ(label(message("text", "hi")), "hi");
  EXPECT_EQ(label(message("system", "plain")), "plain");

  // The file gains one field at a time to show the order: the kind's label when there is nothing
  // else, then the body, and the file name above both.
  auto file = message("file");
  file.media = media("file");
  EXPECT_EQ(label(file), "media.file");
  file.body = "see this";
  EXPECT_EQ(label(file), "see this");
  file.media->name = "plan.pdf";
  EXPECT_EQ(label(file), "plan.pdf");

  auto photo = message("photo", "my cat");
  photo.media = media("photo");
  EXPECT_EQ(label(photo), "my cat");
  photo.media->gate = MediaDtoGate{"age"};
  EXPECT_EQ(label(photo), "media.photo");  // withheld: never the caption
  // The gate is cleared first so that soft alone is what hides the caption. Marked on its own does
  // not hide it.
  photo.media->gate.reset();
  photo.media->soft = true;
  EXPECT_EQ(label(photo), "media.photo");
  photo.media->soft = false;
  photo.media->marked = true;
  EXPECT_EQ(label(photo), "my cat");
  EXPECT_EQ(label(message("sticker")), "media.sticker");
  // A kind with no label of its own falls back to the general message key.
  EXPECT_EQ(label(message("poll")), "media.message");

  // With meta present the body is not used. Both names are wrapped in U+2068 and U+2069,
  // directional isolates that keep a right-to-left name from reordering the words around it.
  auto nickname = message("system", "ignored");
  nickname.meta = SystemMeta{{"nickname"}, "ben", "ana", "Bee"};
  EXPECT_EQ(label(nickname),
            "sys.nickname.mineByThem name=\u2068Ben\u2069 nickname=\u2068Bee\u2069");
}

TEST(MediaLabelKey, SecretFormsAndKinds) {
  // The first field holds either "once" or a time, and the time may be a number or a string: 10
  // and "10" both give the timed form.
  const SecretDto onceVideo{{Json("once")}, {"video"}, {}, false};
  const SecretDto oncePhoto{{Json("once")}, {"photo"}, {}, false};
  const SecretDto timedVideo{{Json(10)}, {"video"}, {}, false};
  const SecretDto timedPhoto{{Json("10")}, {"photo"}, {}, false};
  // The first argument contradicts the secret's kind in the first three checks, so they pass only
  // if the secret's kind wins.
  EXPECT_STREQ(mediaLabelKey("photo", &onceVideo), "secret.onceVideo");
  EXPECT_STREQ(mediaLabelKey("video", &oncePhoto), "secret.oncePhoto");
  EXPECT_STREQ(mediaLabelKey("photo", &timedVideo), "secret.timedVideo");
  EXPECT_STREQ(mediaLabelKey("photo", &timedPhoto), "secret.timedPhoto");
  const std::pair<const char*, const char*> kinds[] = {
      {"photo", "media.photo"}, {"video", "media.video"},     {"file", "media.file"},
      {"gif", "media.gif"},     {"sticker", "media.sticker"}, {"voice", "media.voice"},
      {"text", "media.message"}};
  for (const auto& [kind, key] : kinds) EXPECT_STREQ(mediaLabelKey(kind), key) << kind;
}

TEST(CallLineKey, ByOutcomeAndCaller) {
  struct Case {
    const char* outcome;
    const char* mine;
    const char* theirs;
  };
  // An outcome outside the known ones, like ringing, falls back to the call's plain line.
  // Cancelled splits by side: the caller sees it as cancelled, the other person as missed.
  const Case cases[] = {
      {"missed", "call.line.noAnswer", "call.line.missed"},
      {"busy", "call.line.noAnswer", "call.line.missed"},
      {"declined", "call.line.noAnswer", "call.line.declined"},
      {"cancelled", "call.line.cancelled", "call.line.missed"},
      {"failed", "call.line.failed", "call.line.failed"},
      {"completed", "call.line.voice", "call.line.voice"},
      {"ringing", "call.line.voice", "call.line.voice"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(callLineKey(c.outcome, true, false), c.mine) << c.outcome;
    EXPECT_STREQ(callLineKey(c.outcome, false, false), c.theirs) << c.outcome;
  }
  EXPECT_STREQ(callLineKey("completed", false, true), "call.line.video");
  // Completed without a length is the plain line; with one, the length line.
  EXPECT_EQ(callLabel(keyLookup, callLine("completed", true), false), "call.line.video");
  // Rounding comes before the split into hours: 3,599,500 ms becomes 3,600 seconds and so 1:00:00,
  // not 59:60.
  EXPECT_EQ(callLabel(keyLookup, callLine("completed", false, 3'599'500), false),
            "call.line.voiceLength length=1:00:00");
  // A length on a call that was not completed is ignored.
  EXPECT_EQ(callLabel(keyLookup, callLine("missed", false, 3'000), true), "call.line.noAnswer");
}

TEST(SysLineKey, WhoSetWhoseNickname) {
  struct Case {
    const char* by;
    const char* target;
    bool set;
    const char* key;
  };
  const Case cases[] = {
      {"ana", "ana", true, "sys.nickname.myOwn"},
      {"ana", "ben", true, "sys.nickname.theirsByMe"},
      {"ben", "ana", true, "sys.nickname.mineByThem"},
      {"ben", "ben", true, "sys.nickname.theirOwn"},
      {"ana", "ana", false, "sys.nicknameCleared.myOwn"},
      {"ana", "ben", false, "sys.nicknameCleared.theirsByMe"},
      {"ben", "ana", false, "sys.nicknameCleared.mineByThem"},
      {"ben", "ben", false, "sys.nicknameCleared.theirOwn"},
  };
  for (const Case& c : cases) {
    // The meta's kind is deliberately meaningless here: whether a nickname is present chooses
    // between the set and cleared keys, and by and target, compared with the viewer, choose the
    // ending.
    SystemMeta meta{{"whatever"}, c.by, c.target, std::nullopt};
    if (c.set) meta.nickname = "Bee";
    EXPECT_STREQ(sysLineKey(meta, "ana"), c.key) << c.by << " " << c.target << " " << c.set;
  }
  // A cleared nickname passes the name alone, with no nickname variable.
  const SystemMeta cleared{{"nickname"}, "ana", "ben", std::nullopt};
  EXPECT_EQ(sysLabel(keyLookup, cleared, "ana", "Ben"),
            "sys.nicknameCleared.theirsByMe name=\u2068Ben\u2069");
}

TEST(DurationLabel, MinutesAndHours) {
  // The pairs sit on either side of each rounding step: 499 ms gives 0 seconds, 59,499 gives 59
  // and 59,500 gives a full minute. Negative lengths count as zero. Minutes are padded only once
  // there are hours, as in 1:02:03.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "0:00"},           {0, "0:00"},
      {499, "0:00"},          {1'500, "0:02"},
      {7'000, "0:07"},        {59'499, "0:59"},
      {59'500, "1:00"},       {750'000, "12:30"},
      {3'599'499, "59:59"},   {3'600'000, "1:00:00"},
      {3'723'000, "1:02:03"}, {36'000'000, "10:00:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(durationLabel(ms), text) << ms;
}

TEST(SizeLabel, InEachLanguage) {
  struct Case {
    std::int64_t bytes;
    const char16_t* lang;
    const char16_t* text;
  };
  // Units step by 1,000, and the unit is chosen from the exact bytes before rounding, so 999,999
  // stays in kB. Bytes and kB are whole numbers; MB may carry one decimal, dropped when it is
  // zero: 2,450,000 gives 2.5 and 5,000,000 gives 5.
  const Case cases[] = {
      {999, u"en", u"999 B"},
      {1'499, u"en", u"1 kB"},
      {1'500, u"en", u"2 kB"},
      {999'999, u"en", u"1,000 kB"},  // rounds within its unit
      {999'999, u"es", u"1000 kB"},   // Spanish groups only from five digits
      {2'450'000, u"en", u"2.5 MB"},
      {2'450'000, u"de", u"2,5 MB"},
      {5'000'000, u"en", u"5 MB"},
      {999'960'000, u"hi", u"1,000 MB"},
      {-3, u"en", u"0 B"},
      {1'000'000'000'000, u"en", u"1,000 GB"},  // GB is the largest unit
      {12'345'000'000'000, u"it", u"12.345 GB"},
      {1'234'000'000'000, u"it", u"1234 GB"},
      {1'234'000'000'000, u"tr", u"1.234 GB"},
      {3'000'000'000, u"de", u"3\u00A0GB"},
      {1'500, u"fr", u"2\u202Fko"},
      {1'234'000'000'000, u"fr", u"1\u202F234\u202FGo"},
      {12'345, u"ru", u"12 \u043A\u0411"},
      {1'234'000'000'000, u"ru", u"1\u00A0234 \u0413\u0411"},
      {2'500'000, u"ar", u"2.5 \u0645.\u0628"},
      {1'234'567, u"pt-BR", u"1,2 MB"},  // a region keeps its language's row
      {1'234'567, u"nl", u"1.2 MB"},     // not a UI language: English
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizeLabel(c.bytes, c.lang), QString::fromUtf16(c.text))
        << c.bytes << " " << QString::fromUtf16(c.lang).toStdString();
  }
}

TEST(UnreadCount, ServiceFiguresCorrectedByTheStore) {
  auto text = [](std::int64_t seq) { return TheirMessage{seq, "text", std::nullopt}; };
  // Sequence numbers 11 to 13 are what the service already counts when its last is 13; 14 is newer
  // than its summary.
  const std::vector<TheirMessage> upTo13{text(11), text(12), text(13)};
  std::vector<TheirMessage> upTo14 = upTo13;
  upTo14.push_back(text(14));
  struct Case {
    const char* name;
    std::int64_t last, localRead, serverRead;
    std::vector<TheirMessage> theirs;
    std::int64_t serverUnread;
    int expected;
  };
  // The first case starts from the service's 3 and takes off 11 and 12, read here, leaving 1. In
  // the second, 14 lies beyond last and is unread, so it adds one: 2. Reading up to 14 removes all
  // of them.
  const Case cases[] = {
      {"read here up to 12", 13, 12, 10, upTo13, 3, 1},
      {"a newer message the summary lacks", 13, 12, 10, upTo14, 3, 2},
      {"the newer one read here too", 13, 14, 10, upTo14, 3, 0},
      {"all read per the service", 13, 0, 13, upTo13, 3, 0},
      {"nothing stored locally", 13, 0, 10, {}, 3, 3},
      {"never below zero", 13, 12, 10, upTo13, 0, 0},
      {"a missed call counts", 13, 0, 12, {{13, "call", "missed"}, {14, "call", "missed"}}, 1, 2},
      {"a completed call and a system line never",
       13,
       0,
       12,
       {{14, "call", "completed"}, {15, "system", std::nullopt}, {16, "call", std::nullopt}},
       1,
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unreadCount(c.last, c.localRead, c.serverRead, c.theirs, c.serverUnread), c.expected)
        << c.name;
  }
  // Among calls, missed, busy and cancelled count; declined does not.
  EXPECT_TRUE(countsAsUnread("photo", std::nullopt));
  EXPECT_TRUE(countsAsUnread("call", "busy"));
  EXPECT_TRUE(countsAsUnread("call", "cancelled"));
  EXPECT_FALSE(countsAsUnread("call", "declined"));
  EXPECT_FALSE(countsAsUnread("system", std::nullopt));
}

TEST(IsMediaMessage, SecretsAndKinds) {
  // The kind is text, which alone would not be media; the secret makes it so.
  auto secretText = message("text");
  secretText.secret = SecretDto{{Json("once")}, {"photo"}, {}, false};
  EXPECT_TRUE(isMediaMessage(secretText));
  for (const char* kind : {"text", "system", "call"}) EXPECT_FALSE(isMediaMessage(message(kind)));
  for (const char* kind : {"photo", "voice", "file", "gif", "sticker", "video"}) {
    EXPECT_TRUE(isMediaMessage(message(kind))) << kind;
  }
}

}  // namespace
}  // namespace mirelvoss
