// The record rules: presence classes, the labels of error messages, enums, unions and fixed
// members, each shown on a record where it matters.

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/protocol.h"
#include "read_error.h"

namespace mirelvoss {
namespace {

using test::parse;
using test::with;
using test::without;

// Reads the value as a T and writes it back, so one string can hold either outcome: the record's
// JSON text or the message of its format error. A table row can then expect either with a plain
// string comparison. Other exceptions are not caught here and fail the test.
template <class T>
std::string rewrite(const Json& value) {
  try {
    // Reading and writing both happen inside the try, so a format error from either one becomes
    // the result.
    return T::fromJson(value).toJson().dump();
  } catch (const json::FormatError& e) {
    return e.what();
  }
}
// Takes JSON text in place of a parsed value. String literals choose this overload directly, while
// a std::string does not convert to const char*, which is why callers that build their text pass
// c_str().
template <class T>
std::string rewrite(const char* text) {
  // The text is parsed before the other overload enters its try block, so the parsing here happens
  // outside that handler.
  return rewrite<T>(parse(text));
}

// The keys of an object in order, joined by commas.
std::string keys(const Json& object) {
  std::string out;
  // The comma goes in only once something has been written, so {"a":1,"b":2} gives "a,b" and an
  // empty object gives "". No sorting takes place, which lets a test check the order in which a
  // record writes its members.
  for (auto it = object.begin(); it != object.end(); ++it)
    out += (out.empty() ? "" : ",") + it.key();
  return out;
}

// The base message that tests vary through with and without. Both helpers take the object by
// value, so this shared constant stays as it is between tests. It leaves out "media", "replyTo"
// and "editedAt" and gives "reaction" as {}, so writing it back shows which missing members return
// as null.
const Json kMessage = parse(R"({"id":"m1","seq":1,"rev":2,"chatId":"c","senderId":"u",
  "kind":"text","body":"hi","translationStatus":"none","createdAt":"t","status":"sent",
  "reaction":{}})");
const Json kMedia = parse(R"({"id":"md","kind":"voice","mime":"audio/ogg","size":10,
  "animated":false,"state":"ready"})");
const Json kSecret = parse(R"({"timer":"once","media":"photo","state":"sealed","ready":false})");
const Json kRendition = parse(R"({"url":"u","width":1,"height":2})");

// Two passes over the same record: first the base message with nullable members missing, then a
// copy with one member set for each further rule. The first pass compares the whole text, so the
// order of the members is checked along with their values.
TEST(Records, MessageWritesEveryClassAsItsRuleSays) {
  // Missing N "media" and "reaction": {} come back as nulls; absent O fields stay out.
  EXPECT_EQ(
      rewrite<MessageDto>(kMessage),
      R"({"id":"m1","seq":1,"rev":2,"chatId":"c","senderId":"u","kind":"text","body":"hi",)"
      R"("media":null,"translationStatus":"none","replyTo":null,"editedAt":null,"createdAt":"t",)"
      R"("status":"sent","reaction":{"mine":null,"theirs":null}})");

  // A copy, because the following lines set members on it one after another.
  Json m = kMessage;
  m["original"] = nullptr;  // O null: left out
  m["speech"] = nullptr;    // P null: kept as null
  m["call"] = parse(R"({"callId":"k","video":false,"outcome":"missed"})");
  m["aiOff"] = "yes";  // F: only true counts
  // The same rule as for "aiOff": the number 1 is not the boolean true, so "held" is left out,
  // while "unclear" below is really true and stays.
  m["held"] = 1;
  m["unclear"] = true;
  m["status"] = "bounced";  // an enum value nobody knows is carried
  m["seq"] = 3.0;           // a whole real number is a whole number
  m["undeclared"] = "x";    // ignored
  Json written = MessageDto::fromJson(m).toJson();
  // The order comes from the record and not from the input: "unclear" was set after "speech" and
  // "call" but is written before them. The absence of "original", "aiOff", "held" and "undeclared"
  // is checked by the same string.
  EXPECT_EQ(keys(written),
            "id,seq,rev,chatId,senderId,kind,body,media,translationStatus,replyTo,editedAt,"
            "createdAt,status,reaction,unclear,speech,call");
  EXPECT_TRUE(written["speech"].is_null());
  // The nested record follows its own rules: "durationMs" was missing from the call and comes back
  // as null, even though "call" itself is a member that is left out when absent.
  EXPECT_EQ(written["call"].dump(),
            R"({"callId":"k","video":false,"outcome":"missed","durationMs":null})");
  EXPECT_EQ(written["status"], "bounced");
  // Compared as text, so that a result written as 3.0 would fail here.
  EXPECT_EQ(written["seq"].dump(), "3");

  // Reads the same input again to look at the fields themselves. For "speech" there are two
  // levels: the outer optional says whether the member was there, the inner value whether it was
  // something other than null.
  auto read = MessageDto::fromJson(m);
  ASSERT_TRUE(read.speech);
  // Null in the input: the outer level is set and the inner one is empty. The next line shows the
  // absent case, where the outer level is empty too.
  EXPECT_FALSE(read.speech->value);
  EXPECT_FALSE(read.speechForThem);
  EXPECT_FALSE(read.aiOff);
  EXPECT_TRUE(read.unclear);
  EXPECT_EQ(read.status, "bounced");
}

// Which label an error carries depends on the kind of member: plain values give "Record.field",
// enums the name of the enum type, and nested records their own name. A list element adds "[]" to
// the field.
TEST(Records, MessageErrorsNameTheFieldOrTheEnumOrTheNestedRecord) {
  // The first element is a valid number and the second is a string, so the error must come from
  // checking the elements one by one and not from the list as a whole.
  Json media = with(kMedia, "waveform", parse(R"([1,"2"])"));
  // A missing member and a null one read alike, hence "got Null" after without. In the gif rows
  // the keys decide the form before the values are read: with all four keys present the full form
  // is tried and fails on its null "preview", while the number 7 falls to the id form and fails
  // there.
  const std::pair<Json, const char*> cases[] = {
      {without(kMessage, "id"), "MessageDto.id: expected a string, got Null"},
      {with(kMessage, "id", 5), "MessageDto.id: expected a string, got int"},
      {without(kMessage, "kind"), "MessageDtoKind: expected a string, got Null"},
      {with(kMessage, "seq", 3.5), "MessageDto.seq: expected a whole number, got double"},
      {with(kMessage, "rev", "2"), "MessageDto.rev: expected a whole number, got String"},
      {without(kMessage, "reaction"), "MessageDtoReaction: expected an object, got Null"},
      {with(kMessage, "reaction", parse(R"({"mine":1})")),
       "MessageDtoReaction.mine: expected a string, got int"},
      {with(kMessage, "replyTo", false), "MessageDto.replyTo: expected a string, got bool"},
      {with(kMessage, "media", Json::object()), "MediaDto.id: expected a string, got Null"},
      {with(kMessage, "media", media), "MediaDto.waveform[]: expected a whole number, got String"},
      {with(kMessage, "media", with(kMedia, "waveform", Json::object())),
       "MediaDto.waveform: expected a list, got Map"},
      {with(kMessage, "secret", with(kSecret, "timer", true)),
       "SecretDtoTimer: expected a string or a number, got bool"},
      {with(kMessage, "speech", 5), "SpeechDto: expected an object, got int"},
      {with(kMessage, "speech", parse(R"({"status":"done","durationMs":1.5})")),
       "SpeechDto.durationMs: expected a whole number, got double"},
      {with(kMessage, "giphy", parse(R"({"id":"g","title":"t","preview":null,"mp4":null})")),
       "GiphyRendition: expected an object, got Null"},
      {with(kMessage, "giphy", 7), "GiphyIdOnly: expected an object, got int"},
      {Json::array(), "MessageDto: expected an object, got List"},
  };
  // The input is printed with a failure, since several rows differ in only one member.
  for (const auto& [in, message] : cases) EXPECT_EQ(rewrite<MessageDto>(in), message) << in;
}

// Covers number lists, the two levels of an optional nullable list, members that may be a string
// or a number, and the limits of whole numbers.
TEST(Records, NumbersListsAndStringOrNumbers) {
  // The element 2.0 is real in the text but whole in value, so it is read as the integer 2.
  auto media = MediaDto::fromJson(with(kMedia, "waveform", parse("[1,2.0,3]")));
  // Both levels must be set before the next line may dereference them, so this is an ASSERT and
  // the test stops here otherwise.
  ASSERT_TRUE(media.waveform && media.waveform->value);
  EXPECT_EQ(*media.waveform->value, (std::vector<std::int64_t>{1, 2, 3}));
  // Null still counts as present, so the outer optional is set. On the next line the member is
  // absent and the outer optional is empty.
  EXPECT_TRUE(MediaDto::fromJson(with(kMedia, "waveform", nullptr)).waveform);
  EXPECT_FALSE(MediaDto::fromJson(kMedia).waveform);

  // Unlike the whole-number fields, this one must not turn 10.0 into 10: the integer and the real
  // form are both in the list and each must come back in its own form.
  for (const char* timer : {R"("once")", "10", "10.0", "-1e3"}) {
    Json secret = with(kSecret, "timer", parse(timer));
    // Both sides are dumped from parsed values, so a spelling such as -1e3 is normalized the same
    // way on each side and only a change of value or number type shows.
    EXPECT_EQ(SecretDto::fromJson(secret).toJson().dump(), secret.dump()) << "kept as it came";
  }
  // A whole number must fit 64 bits; a larger one is not taken for a wrong one.
  EXPECT_EQ(rewrite<ServerSyncDoneReceipts>(R"({"delivered":9223372036854775808,"read":0})"),
            "ServerSyncDoneReceipts.delivered: expected a whole number, got int");
  // The lowest 64-bit value, -2^63, is accepted, while the same digits without the minus are one
  // above the highest, 2^63 - 1, and are refused above. The real number 1e2 is whole and comes
  // back as 100.
  EXPECT_EQ(rewrite<ServerSyncDoneReceipts>(R"({"delivered":-9223372036854775808,"read":1e2})"),
            R"({"delivered":-9223372036854775808,"read":100})");
}

TEST(Records, RealtimeRecordRules) {
  // Each row has already been rewritten by the time the table exists; the loop below only
  // compares. The call gets nulls for its missing "outcome", "answeredAt" and "endedAt", whereas
  // the favorite drops its null "emoji". The favorite also shows the record's order winning over
  // the input's: "ref" came first and is written second.
  const std::pair<std::string, std::string> cases[] = {
      {rewrite<CallDto>(R"({"id":"k","chatId":"c","callerId":"u","video":true,"state":"ended",
                            "createdAt":"t"})"),
       R"({"id":"k","chatId":"c","callerId":"u","video":true,"state":"ended","outcome":null,"createdAt":"t","answeredAt":null,"endedAt":null})"},
      {rewrite<StickerPackDto>(
           R"({"id":"p","chatId":"c","name":"n","createdBy":"u","stickers":[]})"),
       R"({"id":"p","chatId":"c","name":"n","createdBy":"u","stickers":[]})"},
      {rewrite<StickerPackDto>(R"({"id":"p","chatId":"c","name":"n","createdBy":"u",
                                   "stickers":[{"id":"s"}]})"),
       "MediaDto: expected an object, got Null"},
      {rewrite<FavoriteDto>(R"({"ref":"r","kind":"emoji","emoji":null})"),
       R"({"kind":"emoji","ref":"r"})"},
      {rewrite<CustomEmojiDto>(R"({"id":"e","chatId":"c","name":"n","aliases":["a",1],"url":"u",
                                   "animated":false,"createdBy":"u"})"),
       "CustomEmojiDto.aliases[]: expected a string, got int"},
      {rewrite<GiphyRendition>(R"({"url":"u","width":1,"height":2})"),
       R"({"url":"u","width":1,"height":2})"},
      {rewrite<GlossaryTermDto>(R"({"id":"g"})"),
       "GlossaryTermDto.chatId: expected a string, got Null"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// A gif carries no member naming its form, so the reader looks at which keys are there: "id",
// "title", "preview" and "mp4" together mean the full form.
TEST(Records, GifsAreToldApartByShape) {
  Json ref = {{"id", "g"}, {"title", "t"}, {"preview", kRendition}, {"mp4", kRendition}};
  EXPECT_TRUE(GiphyRefOrGiphyIdOnly::fromJson(ref).is<GiphyRef>());
  EXPECT_EQ(GiphyRefOrGiphyIdOnly::fromJson(ref).toJson(), ref);
  // One of the four keys missing: the id form, which keeps only the id.
  Json idOnly = without(ref, "mp4");
  // "title" and "preview" are still in the input here, yet they are dropped because the id form
  // was chosen.
  auto gif = GiphyRefOrGiphyIdOnly::fromJson(idOnly);
  // An ASSERT, because the next line dereferences the pointer that as returns for this form.
  ASSERT_TRUE(gif.is<GiphyIdOnly>());
  EXPECT_EQ(gif.as<GiphyIdOnly>()->id, "g");
  EXPECT_EQ(gif.toJson().dump(), R"({"id":"g"})");
}

// The account record nests many others, so this test checks one full round trip, then single
// fields, then the errors that come up from the nested records, and last the union of standings
// when its kind is unknown.
TEST(Records, AccountRecords) {
  const Json me = parse(R"({"id":"u","username":"ada","displayName":"Ada","uiLang":"en",
    "readLang":"tr","showSeen":true,"showOnline":false,"lockPreview":false,"bio":"",
    "avatar":null,"avatarProcessingId":null,
    "appearance":{"theme":"dusk","accent":"rose","appAccent":"base","textSize":16,"bubbleRadius":17,
                  "motion":null,"bigEmoji":true,"haptics":true},
    "voice":{"gender":"f","age":"adult","tone":"warm","esAccent":"mx","ptAccent":"br"},
    "callPrefs":{"mode":"both","selfView":"back"},
    "consent":{"required":["terms"],"notice":[],"ai":false,"sensitiveSince":null},
    "seen":{"aiVoice":false,"giphy":true},
    "access":{"kind":"suspended","until":"2030-01-01T00:00:00Z","reason":"spam"},
    "ageVerified":false,"ageVerifiedAt":null,"ageCheck":"none","onboarded":true})");
  // Written back exactly: nulls kept, the absent optional left out.
  EXPECT_EQ(MeDto::fromJson(me).toJson(), me);
  // "dusk" is not among the known themes, yet reading succeeds and the equality above shows that
  // its text survives. isKnown only reports this; it does not decide whether the value is
  // accepted.
  auto read = MeDto::fromJson(me);
  EXPECT_TRUE(read.access.is<AccessSuspended>());
  EXPECT_EQ(read.access.kind(), "suspended");
  EXPECT_EQ(read.consent.required, std::vector<ConsentKind>{ConsentKind{"terms"}});
  EXPECT_FALSE(read.appearance.theme.isKnown());
  EXPECT_FALSE(read.secretAppOnly);

  // The optional object is present this time and holds a null. Both must survive: leaving the
  // member out, or dropping the null inside it, would break the equality.
  Json appOnly = with(me, "secretAppOnly", parse(R"({"downloadUrl":null})"));
  EXPECT_EQ(MeDto::fromJson(appOnly).toJson(), appOnly);

  // A missing kind and a null kind give the same message. A known kind such as "closed" selects
  // its record, whose own missing member is then reported. In the consent list "age" passes and 3
  // fails, and the label is that of the element's enum type, without the "[]" that plain lists
  // get.
  const std::pair<Json, const char*> errors[] = {
      {with(me, "access", Json::object()), "AccessDto: no kind"},
      {with(me, "access", parse(R"({"kind":null})")), "AccessDto: no kind"},
      {with(me, "access", parse(R"({"kind":"closed"})")),
       "AccessClosed.reason: expected a string, got Null"},
      {with(me, "consent", parse(R"({"required":null,"notice":[],"ai":false})")),
       "ConsentDto.required: expected a list, got Null"},
      {with(me, "consent", parse(R"({"required":["age",3],"notice":[],"ai":false})")),
       "ConsentKind: expected a string, got int"},
      {with(me, "appearance", nullptr), "Appearance: expected an object, got Null"},
      {without(me, "ageCheck"), "MeDtoAgeCheck: expected a string, got Null"},
  };
  for (const auto& [in, message] : errors) EXPECT_EQ(rewrite<MeDto>(in), message);

  // A standing nobody knows keeps its text and the whole object.
  Json banned = parse(R"({"reason":"x","kind":"banned","until":null})");
  // "reason" stands before "kind" in this input, and the exact text must come back, so the object
  // is kept as it came and not rebuilt from known fields.
  auto access = AccessDto::fromJson(banned);
  ASSERT_TRUE(access.is<AccessUnknown>());
  EXPECT_EQ(access.kind(), "banned");
  EXPECT_EQ(access.toJson().dump(), banned.dump());
  // A standing built in code supplies its own "kind" when written, without the caller setting it.
  EXPECT_EQ(AccessDto{AccessOk{}}.toJson().dump(), R"({"kind":"ok"})");
}

// Each enum type has its own list of known values, and the table reaches them through a pointer to
// the static check, so that unrelated types fit in one loop.
TEST(Records, KnownValuesOfTheEnumsThatHaveThem) {
  struct Case {
    bool (*isKnown)(std::string_view);
    std::vector<const char*> known;
  } cases[] = {
      {CallPrefsMode::isKnown, {"voice", "text", "both"}},
      {CallPrefsSelfView::isKnown, {"back", "sent", "both"}},
      {AppearanceTheme::isKnown, {"mixed", "night", "paper", "auto"}},
      {ComplaintResponseSentKey::isKnown,
       {"complaint.sent", "complaint.sent.privacy", "complaint.sent.expedited"}},
      {ReportResponseSentKey::isKnown,
       {"report.sent", "report.sentSerious", "report.sent.myImage", "report.sent.personSerious"}},
  };
  for (const auto& c : cases) {
    for (const char* value : c.known) EXPECT_TRUE(c.isKnown(value)) << value;
    // Neither the empty string nor a different case may match: "both" is known to two of these
    // enums, "Both" to none of the five.
    EXPECT_FALSE(c.isKnown(""));
    EXPECT_FALSE(c.isKnown("Both"));
  }
}

// Shows members that differ only in how they treat null and absence, in records that are nested or
// listed in others.
TEST(Records, ChatRecords) {
  // The object is left open on purpose: each row that uses it appends further members, if it has
  // them, and the closing brace.
  const char* summary = R"({"id":"c","lastSeq":0,"lastAt":"t","unread":0,"readSeq":0,"other":null)";
  // "myNickname" and "blocked" part ways on null: the first is written as null, the second is left
  // out. When both have values they come in the record's order, although the input has them
  // reversed. In the last row the missing "other", "theirReadLang" and "peerVoice" become null,
  // and the empty "nicknames" gains two nulls.
  const std::pair<std::string, std::string> cases[] = {
      {rewrite<ChatSummary>((std::string(summary) + "}").c_str()),
       R"({"id":"c","lastSeq":0,"lastAt":"t","unread":0,"readSeq":0,"other":null})"},
      {rewrite<ChatSummary>(
           (std::string(summary) + R"(,"myNickname":null,"blocked":null})").c_str()),
       R"({"id":"c","lastSeq":0,"lastAt":"t","unread":0,"readSeq":0,"other":null,"myNickname":null})"},
      {rewrite<ChatSummary>(
           (std::string(summary) + R"(,"blocked":false,"myNickname":"Bo"})").c_str()),
       R"({"id":"c","lastSeq":0,"lastAt":"t","unread":0,"readSeq":0,"other":null,"myNickname":"Bo","blocked":false})"},
      {rewrite<ChatSummaryOther>(R"({"id":"u","username":"bo","displayName":"","nickname":null})"),
       R"({"id":"u","username":"bo","displayName":"","avatar":null,"nickname":null})"},
      {rewrite<ChatsResponse>(R"({"chats":[{"id":"c","lastSeq":0,"unread":0,"readSeq":0}]})"),
       "ChatSummary.lastAt: expected a string, got Null"},
      {rewrite<ChatProfileDtoAiConsent>(R"({"mine":true})"), R"({"mine":true,"theirs":null})"},
      {rewrite<ChatProfileDto>(R"({"id":"c","other":null,"readLang":"en","muted":false,
                                   "blocked":false,"nicknames":{}})"),
       "ChatProfileDtoAiConsent: expected an object, got Null"},
      {rewrite<ChatProfileDto>(R"({"id":"c","readLang":"en","muted":false,"blocked":false,
                                   "aiConsent":{"mine":false},"nicknames":{}})"),
       R"({"id":"c","other":null,"readLang":"en","theirReadLang":null,"muted":false,"blocked":false,"peerVoice":null,"aiConsent":{"mine":false,"theirs":null},"nicknames":{"mine":null,"theirs":null}})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Records, FixedMembersAndRequestBodies) {
  // A fixed member must hold exactly its value: for "ok", false, 1, "true" and absence all fail
  // with one message. Records built in code get the fixed value without naming it, as "role" and
  // "appVersion" show. The last row contrasts with the account standings: this union has no place
  // for an unknown kind and refuses it.
  const std::pair<std::string, std::string> cases[] = {
      {rewrite<OkResponse>(R"({"ok":true,"extra":1})"), R"({"ok":true})"},
      {rewrite<OkResponse>(R"({"ok":false})"), "OkResponse.ok: expected true"},
      {rewrite<OkResponse>(R"({"ok":1})"), "OkResponse.ok: expected true"},
      {rewrite<OkResponse>(R"({})"), "OkResponse.ok: expected true"},
      {rewrite<OkResponse>(R"(true)"), "OkResponse: expected an object, got bool"},
      {rewrite<VerifyResponse>(R"({"ok":true,"isNew":false})"),
       "VerifyResponse.onboarded: expected a boolean, got Null"},
      {rewrite<VerifyResponse>(R"({"ok":1,"isNew":false,"onboarded":true})"),
       "VerifyResponse.ok: expected true"},
      {rewrite<ConsentResponse>(R"({"ok":true})"), "ConsentDto: expected an object, got Null"},
      {rewrite<UploadCompleteResponse>(R"({"ok":"true","state":"ready","mime":"m"})"),
       "UploadCompleteResponse.ok: expected true"},
      {rewrite<UploadStatusResponse>(R"({"received":[1,3.0]})"), R"({"received":[1,3]})"},
      {rewrite<UploadStatusResponse>(R"({"received":[1,"3"]})"),
       "UploadStatusResponse.received[]: expected a whole number, got String"},
      {UploadInput{.chatId = "c", .kind = {"photo"}, .mime = "image/png", .size = 5}
           .toJson()
           .dump(),
       R"({"chatId":"c","role":"attachment","kind":"photo","mime":"image/png","size":5})"},
      {rewrite<UploadInput>(R"({"chatId":"c","role":"avatar","kind":"photo","mime":"m","size":5})"),
       R"(UploadInput.role: expected "attachment")"},
      {NativeDeviceInput{.platform = "windows"}.toJson().dump(),
       R"({"platform":"windows","appVersion":2})"},
      {NativeNotice{NativeNoticeCall{.callId = "k"}}.toJson().dump(),
       R"({"kind":"call","callId":"k"})"},
      {rewrite<NativeNotice>(R"({"kind":"reaction"})"), "NativeNotice: no kind"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Replies told apart by one member, whose name differs from union to union: "type", "result" or
// the boolean "valid". The error for a missing one uses that name.
TEST(Records, NoticeFindInviteSearchAndUpdateReplies) {
  // The text is spread over lines with spaces between members; the first row expects it back
  // compact and otherwise equal.
  const char* message = R"({"type":"message","chatId":"c","messageId":"m","title":"t","body":"b",
    "tag":"g","url":"u","actions":{"reply":"Reply","placeholder":"..."},"lang":"tr"})";
  // Only the members of the chosen form are read: "user":1 beside "self" and "inviter":1 beside
  // false would be errors elsewhere but are simply dropped. "valid" must be a real boolean, so
  // "yes" counts as no value at all. An unknown notice type keeps its whole object, as the
  // "reaction" row shows.
  const std::pair<std::string, std::string> cases[] = {
      {rewrite<NativeNoticeResponse>(message),
       R"({"type":"message","chatId":"c","messageId":"m","title":"t","body":"b","tag":"g","url":"u","actions":{"reply":"Reply","placeholder":"..."},"lang":"tr"})"},
      {rewrite<NativeNoticeResponse>(R"({"type":"reaction","emoji":"x"})"),
       R"({"type":"reaction","emoji":"x"})"},
      {rewrite<NativeNoticeResponse>(R"({"title":"t"})"), "NativeNoticeResponse: no type"},
      {rewrite<FindResult>(
           R"({"result":"found","user":{"id":"u","username":"bo","displayName":"Bo"}})"),
       R"({"result":"found","user":{"id":"u","username":"bo","displayName":"Bo"},"chatId":null,"avatar":null})"},
      {rewrite<FindResult>(R"({"result":"self","user":1})"), R"({"result":"self"})"},
      {rewrite<FindResult>(R"({"result":"blocked"})"), R"({"result":"blocked"})"},
      {rewrite<FindResult>(R"({})"), "FindResult: no result"},
      {rewrite<InviteInfo>(R"({"valid":"yes"})"), "InviteInfo: no valid"},
      {rewrite<InviteInfo>(R"({})"), "InviteInfo: no valid"},
      {rewrite<InviteInfo>(R"({"valid":false,"inviter":1})"), R"({"valid":false})"},
      {rewrite<InviteInfo>(R"({"inviter":{"username":"bo","displayName":""},"valid":true})"),
       R"({"valid":true,"inviter":{"username":"bo","displayName":""}})"},
      {rewrite<SearchPageDto>(R"({"hits":[],"next":null})"), R"({"hits":[],"next":null})"},
      {rewrite<SearchPageDto>(R"({"hits":[{"id":"m","seq":7.0,"in":"body"}],"next":7})"),
       R"({"hits":[{"id":"m","seq":7,"in":"body"}],"next":7})"},
      {rewrite<DownloadsManifest>(R"({"schema":1})"), R"({"schema":1})"},
      {rewrite<DownloadsManifest>(R"({"schema":"1"})"),
       "DownloadsManifestSchema: expected a whole number, got String"},
      {rewrite<DownloadsManifest>(R"({"schema":1,"windows":{"version":"1.2"}})"),
       "DownloadEntry.build: expected a whole number, got Null"},
      {rewrite<ReportResponse>(R"({"ok":true,"id":"r","sentKey":"report.sent"})"),
       R"({"ok":true,"id":"r","sentKey":"report.sent"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

  // Looks at the parsed unions themselves, since the text alone does not show which form was
  // chosen.
  auto notice = NativeNoticeResponse::fromJson(parse(message));
  ASSERT_TRUE(notice.is<NativeNoticeResponseMessage>());
  // The message has "reply" and "placeholder" but no "heart", so that field must be empty rather
  // than cause an error.
  EXPECT_FALSE(notice.as<NativeNoticeResponseMessage>()->actions.heart);
  // An unknown type is still reported by its own text.
  EXPECT_EQ(NativeNoticeResponse::fromJson(parse(R"({"type":"x"})")).type(), "x");
  EXPECT_TRUE(InviteInfo::fromJson(parse(R"({"valid":false})")).is<InviteInfoNotValid>());
  EXPECT_FALSE(InviteInfo::fromJson(parse(R"({"valid":false})")).valid());
  EXPECT_EQ(FindResult::fromJson(parse(R"({"result":"blocked"})")).result(), "blocked");
}

}  // namespace
}  // namespace mirelvoss
