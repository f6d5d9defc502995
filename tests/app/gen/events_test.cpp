// The three event families: every type read from a sample frame and written back, and the
// rules of reading and writing that the frames alone do not show.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/gen/live.h"
#include "app/gen/protocol.h"
#include "fuzz/round_trip.h"
#include "read_error.h"

namespace mirelvoss {
namespace {

// Checks that three event families survive being read from JSON and written back. The server and
// client families take two paths: each ".json" sample on disk goes through checkSampleFrames,
// which compares JSON values, and tables of short texts go through rewrite, which turns the
// outcome, good or bad, into one string. LiveData takes the table path only. The remaining tests
// cover unknown types, enum values and events built in code. No test leaves state for another, so
// they can run in any order, but the sample tests need the corpus directory named by
// MV_GEN_CORPUS_DIR.
std::string slurp(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
  // empty string, which Json::parse then rejects, so the test fails instead of passing over the
  // sample.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every sample frame is in the writer's own form (all members, table order), so writing the
// event must give the frame back exactly; the frames cover every member of the family.
template <class Family, class Unknown>
void checkSampleFrames(const std::string& dir) {
  // Holds the variant index of each event read. Two samples of one type add a single entry, so the
  // set counts the types met, not the files.
  std::set<std::size_t> seen;
  // The order of the entries is unspecified, and no check below depends on it. A missing directory
  // throws here and fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(MV_GEN_CORPUS_DIR "/" + dir)) {
    if (entry.path().extension() != ".json") continue;  // only the hand-written samples
    std::string name = entry.path().stem().string();
    // Adds the sample's name to each failure message below, since the same checks run for every
    // file.
    SCOPED_TRACE(name);
    std::string text = slurp(entry.path());
    Json frame = Json::parse(text);
    Family event = Family::fromJson(frame);
    seen.insert(event.value.index());
    // Values are compared, not text, so a sample may be indented or broken over lines freely.
    EXPECT_EQ(event.toJson(), frame);
    // Json(frame) is a temporary copy, so the reader may take its contents apart while frame stays
    // whole for the comparison.
    EXPECT_EQ(Family::fromJson(Json(frame)).toJson(), frame) << "reading a moved value";
    // An unknown event is written back whole, so a sample whose type the reader failed to
    // recognise would still pass the comparisons above. Tying the unknown member to the file name
    // "unknown" is what catches that.
    if (event.template is<Unknown>())
      EXPECT_EQ(name, "unknown");
    else
      EXPECT_EQ(event.type(), frame["type"].template get<std::string>());
    // Starts again from the raw text, this time through decodeJson. A refused text leaves problem
    // empty as well, so read has to be checked too, or a sample that does not read would count as
    // a success.
    auto trip = fuzz::roundTrip<Family, Unknown>(text);
    EXPECT_TRUE(trip.read);
    EXPECT_EQ(trip.problem, "");
  }
  // Each alternative of the variant needs at least one sample. A type added to a family without a
  // sample file leaves the set one short and fails here.
  EXPECT_EQ(seen.size(), std::variant_size_v<decltype(Family::value)>);
}

TEST(Events, EveryServerEventTypeRoundTrips) {
  checkSampleFrames<ServerEvent, ServerUnknown>("server_event");
}

TEST(Events, EveryClientEventTypeRoundTrips) {
  checkSampleFrames<ClientEvent, ClientUnknown>("client_event");
}

// Reads a frame and writes it back compactly, or gives the reader's error message.
template <class T>
std::string rewrite(std::string_view text) {
  try {
    // Comparing the dumped text makes key order and number form part of the check: a "rev" of 12.0
    // has to come out as 12, which comparing values might let through.
    return T::fromJson(test::parse(text)).toJson().dump();
  } catch (const json::FormatError& e) {
    // The message takes the place of the JSON, so one string comparison serves both kinds of row.
    // Only FormatError is turned into text; another exception escapes and fails the test.
    return e.what();
  }
}

// One row of a table. "in" may run over several lines, as white space between JSON tokens does not
// count, but "out" must match the compact output character for character.
struct Case {
  const char* in;
  const char* out;  // the written JSON, or the error message
};

TEST(Events, ServerEventReadingRules) {
  // An absent member reads like an explicit null: a receipt without "status" is refused with "got
  // Null". The order of the keys read does not matter; the sync.done row with "type" last is
  // written with "type" first and "delivered" before "read". Messages spell the kinds as int,
  // double and bool, but String, List and Null, and the rows fix that spelling.
  const Case cases[] = {
      // Dispatch and the object itself.
      {R"({})", "ServerEvent: no type"},
      {R"({"type":5,"id":"m"})", "ServerEvent: no type"},
      {R"([{"type":"typing"}])", "ServerEvent: expected an object, got List"},
      {R"(null)", "ServerEvent: expected an object, got Null"},
      {R"({"type":"Typing","chatId":"c","userId":"u"})",
       R"({"type":"Typing","chatId":"c","userId":"u"})"},
      // Field errors name the class and key, or the enum; the first failing field wins.
      {R"({"type":"receipt","chatId":"c","id":"m"})",
       "ServerReceiptStatus: expected a string, got Null"},
      {R"({"type":"message.ack","clientId":5})",
       "ServerMessageAck.clientId: expected a string, got int"},
      {R"({"type":"sync.done","chatId":"c","rev":12.5,"more":false,"full":false,"clearedSeq":0,
           "receipts":{"delivered":1,"read":1}})",
       "ServerSyncDone.rev: expected a whole number, got double"},
      {R"({"type":"sync.done","chatId":"c","rev":12,"more":false,"full":false,"clearedSeq":0})",
       "ServerSyncDoneReceipts: expected an object, got Null"},
      {R"({"type":"message.fetched","id":"m","message":{}})",
       "MessageDto.id: expected a string, got Null"},
      {R"({"type":"glossary.terms","chatId":"c","terms":null})",
       "ServerGlossaryTerms.terms: expected a list, got Null"},
      {R"({"type":"media.signed","items":[{"id":"x","url":5}]})",
       "ServerMediaSignedItem.url: expected a string, got int"},
      {R"({"type":"call.notice.ask","callId":"k","full":"yes"})",
       "ServerCallNoticeAsk.full: expected a boolean, got String"},
      // "readSeq" absent or null reads 0 and is always written; 12.0 is a whole number.
      {R"({"type":"sync.done","chatId":"c","rev":12.0,"more":false,"full":true,"clearedSeq":0,
           "readSeq":null,"receipts":{"delivered":2,"read":1}})",
       R"({"type":"sync.done","chatId":"c","rev":12,"more":false,"full":true,"clearedSeq":0,"readSeq":0,"receipts":{"delivered":2,"read":1}})"},
      {R"({"chatId":"c","rev":1,"more":true,"full":false,"clearedSeq":3,"type":"sync.done",
           "receipts":{"read":1,"delivered":2}})",
       R"({"type":"sync.done","chatId":"c","rev":1,"more":true,"full":false,"clearedSeq":3,"readSeq":0,"receipts":{"delivered":2,"read":1}})"},
      // A flag is true only for true; extra keys are ignored and not written.
      {R"({"type":"media.opened","messageId":"m","url":"u","caption":"c","aiOff":"yes",
           "until":"t","loop":true,"extra":1})",
       R"({"type":"media.opened","messageId":"m","url":"u","caption":"c","until":"t","loop":true})"},
      {R"({"type":"media.opened","loop":false,"until":"t","aiOff":true,"caption":"c","url":"u",
           "messageId":"m"})",
       R"({"type":"media.opened","messageId":"m","url":"u","caption":"c","aiOff":true,"until":"t","loop":false})"},
      // N is written as null; O is left out.
      {R"({"type":"message.fetched","id":"m","message":null})",
       R"({"type":"message.fetched","id":"m","message":null})"},
      {R"({"type":"message.refused","clientId":"k","chatId":"c"})",
       R"({"type":"message.refused","clientId":"k","chatId":"c"})"},
      {R"({"type":"media.signed","items":[{"id":"x","expiresAt":"t"}]})",
       R"({"type":"media.signed","items":[{"id":"x","url":null,"thumbUrl":null,"downloadUrl":null,"expiresAt":"t"}]})"},
      // An enum value nobody knows is carried.
      {R"({"type":"receipt","chatId":"c","id":"m","status":"seen"})",
       R"({"type":"receipt","chatId":"c","id":"m","status":"seen"})"},
  };
  // The input is printed on failure because all rows share this one assertion; a failing row does
  // not stop the rest.
  for (const auto& c : cases) EXPECT_EQ(rewrite<ServerEvent>(c.in), c.out) << c.in;
}

TEST(Events, UnknownTypesAreKeptWholeAndWrittenBackKeyForKey) {
  // "type" is not first here and the keys of "x" are not in alphabetical order, so a writer that
  // put "type" first, as for known events, or sorted keys would be caught.
  const char* frame = R"({"seq":3.0,"type":"chat.wallpaper","x":{"b":[1,2.5,null],"a":"é"}})";
  ServerEvent event = ServerEvent::fromJson(test::parse(frame));
  // ASSERT rather than EXPECT: the result of as is dereferenced below, which needs the event to be
  // of this kind.
  ASSERT_TRUE(event.is<ServerUnknown>());
  EXPECT_EQ(event.type(), "chat.wallpaper");
  // The expected text also goes through parse and dump, so a difference can only come from the
  // event class.
  EXPECT_EQ(event.as<ServerUnknown>()->raw.dump(), test::parse(frame).dump());
  EXPECT_EQ(event.toJson().dump(), test::parse(frame).dump());

  // The client family must keep a type it does not know in the same way.
  ClientEvent stored = ClientEvent::fromJson(test::parse(frame));
  ASSERT_TRUE(stored.is<ClientUnknown>());
  EXPECT_EQ(stored.type(), "chat.wallpaper");
  EXPECT_EQ(stored.toJson().dump(), test::parse(frame).dump());
}

TEST(Events, ReceiptStatusKnowsDeliveredAndReadOnly) {
  EXPECT_TRUE(ServerReceiptStatus::isKnown("delivered"));
  EXPECT_TRUE(ServerReceiptStatus::isKnown("read"));
  EXPECT_FALSE(ServerReceiptStatus::isKnown("Read"));
  // "seen" is not known, yet the table above reads and writes it without error. Code that acts on
  // a status must therefore ask isKnown, as a successful read does not settle it.
  EXPECT_FALSE((ServerReceiptStatus{"seen"}.isKnown()));
}

// Optional members follow two rules. "replyTo" and "emoji" are written as null when absent, while
// "untilSeq" is left out whether it was absent or null. Flags such as "explicit" and "failed" are
// written only for a real true, so the string "true" drops out. A "timer" takes a string or a
// number and keeps a fraction, unlike the sequence numbers.
TEST(Events, ClientEventReadingAndWritingRules) {
  // The form of "giphy" is chosen by which keys are present, not by their values. With "id" and
  // "title" alone the smaller form is read and "title" is dropped. With all four keys the full
  // form is chosen, and a null "preview" is then an error, with no falling back to the smaller
  // form.
  const Case cases[] = {
      {R"({"clientId":"k"})", "ClientEvent: no type"},
      {R"("message.send")", "ClientEvent: expected an object, got String"},
      // "replyTo" is written as null between "body" and "media"; "explicit" only when true.
      {R"({"type":"message.send","media":{"id":"md"},"body":"hi","chatId":"c","clientId":"k",
           "explicit":"true"})",
       R"({"type":"message.send","clientId":"k","chatId":"c","body":"hi","replyTo":null,"media":{"id":"md"}})"},
      {R"({"type":"message.send","clientId":"k","chatId":"c","body":"hi","media":{"id":7}})",
       "ClientMessageSendMedia.id: expected a string, got int"},
      {R"({"type":"message.send","clientId":"k","chatId":"c","body":"hi","timer":true})",
       "ClientMessageSendTimer: expected a string or a number, got bool"},
      {R"({"type":"message.send","clientId":"k","chatId":"c","body":"","replyTo":null,"timer":10.5})",
       R"({"type":"message.send","clientId":"k","chatId":"c","body":"","replyTo":null,"timer":10.5})"},
      {R"({"type":"message.send","clientId":"k","chatId":"c","body":"","replyTo":null,"timer":"once"})",
       R"({"type":"message.send","clientId":"k","chatId":"c","body":"","replyTo":null,"timer":"once"})"},
      {R"({"type":"message.react","id":"m"})", R"({"type":"message.react","id":"m","emoji":null})"},
      {R"({"type":"history","chatId":"c","beforeSeq":40})",
       R"({"type":"history","chatId":"c","beforeSeq":40})"},
      {R"({"type":"history","chatId":"c","beforeSeq":50,"untilSeq":null})",
       R"({"type":"history","chatId":"c","beforeSeq":50})"},
      {R"({"type":"history","chatId":"c","beforeSeq":50,"untilSeq":40.0})",
       R"({"type":"history","chatId":"c","beforeSeq":50,"untilSeq":40})"},
      {R"({"type":"history","chatId":"c","beforeSeq":50,"untilSeq":"40"})",
       "ClientHistory.untilSeq: expected a whole number, got String"},
      {R"({"type":"call.end","callId":"k","failed":false})", R"({"type":"call.end","callId":"k"})"},
      {R"({"type":"call.translate","callId":"k"})", R"({"type":"call.translate","callId":"k"})"},
      {R"({"type":"media.sign","ids":["a",1]})",
       "ClientMediaSign.ids[]: expected a string, got int"},
      {R"({"type":"media.sign","ids":"a"})", "ClientMediaSign.ids: expected a list, got String"},
      {R"({"type":"message.delete","id":"m"})",
       "ClientMessageDeleteScope: expected a string, got Null"},
      {R"({"type":"favorites.list","extra":1})", R"({"type":"favorites.list"})"},
      // The GIF of a favourite is a GiphyRef only when all four keys are there.
      {R"({"type":"favorite.toggle","kind":"giphy","giphy":{"id":"g","title":"t"}})",
       R"({"type":"favorite.toggle","kind":"giphy","giphy":{"id":"g"}})"},
      {R"({"type":"favorite.toggle","kind":"giphy","giphy":{"id":"g","title":"t","preview":null,"mp4":null}})",
       "GiphyRendition: expected an object, got Null"},
      {R"({"type":"favorite.toggle","kind":"giphy","giphy":{"title":"t"}})",
       "ClientFavoriteToggleGiphyOption2.id: expected a string, got Null"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<ClientEvent>(c.in), c.out) << c.in;
}

TEST(Events, SendersBuildEventsFromFields) {
  // Members not named keep their defaults, so a forgotten one still compiles. Here the empty
  // "replyTo" is written as null, and "media", "timer" and "explicit" are left out.
  ClientEvent send{ClientMessageSend{.clientId = "k", .chatId = "c", .body = "hi"}};
  EXPECT_EQ(send.toJson().dump(),
            R"({"type":"message.send","clientId":"k","chatId":"c","body":"hi","replyTo":null})");
  EXPECT_EQ(send.type(), "message.send");

  // The thread reads pending rows with the member's own reader.
  auto pending = ClientMessageSend::fromJson(send.toJson());
  EXPECT_EQ(pending.body, "hi");
  // The null written for an empty "replyTo" must read back as empty.
  EXPECT_FALSE(pending.replyTo);

  // "selfView" is written only because it is set; the client table has the same event without it.
  ClientEvent translate{
      ClientCallTranslate{.callId = "k", .selfView = ClientCallTranslateSelfView{"sent"}}};
  EXPECT_EQ(translate.toJson().dump(),
            R"({"type":"call.translate","callId":"k","selfView":"sent"})");
  EXPECT_EQ(ClientEvent{ClientFavoritesList{}}.toJson().dump(), R"({"type":"favorites.list"})");
}

TEST(Events, LiveDataReadingAndWritingRules) {
  // "v" must be a whole number but need not be 1: 2.0 is accepted and written as 2. The "laugh"
  // row comes back with "v" still ahead of "type", as unknown types keep their key order. A note
  // key outside the known list, such as "call.translate.odd", is carried.
  const Case cases[] = {
      {R"({"type":"line","v":1,"line":{"id":"l1","speakerId":"u","original":"hola","final":true,
           "translation":"hello","back":"hola","untranslated":true,"lang":"es","to":"en"}})",
       R"({"type":"line","v":1,"line":{"id":"l1","speakerId":"u","original":"hola","final":true,"translation":"hello","back":"hola","untranslated":true,"lang":"es","to":"en"}})"},
      {R"({"type":"line","v":1,"line":{"id":"l1","speakerId":"u","original":"o","final":false,
           "untranslated":1,"lang":"es","to":"en"}})",
       R"({"type":"line","v":1,"line":{"id":"l1","speakerId":"u","original":"o","final":false,"lang":"es","to":"en"}})"},
      {R"({"type":"line","v":1,"line":{"id":"l1","speakerId":"u","original":"o","final":"yes"}})",
       "LiveLine.final: expected a boolean, got String"},
      {R"({"type":"line","v":1})", "LiveLine: expected an object, got Null"},
      {R"({"type":"note","v":1,"key":"call.translate.down"})",
       R"({"type":"note","v":1,"key":"call.translate.down"})"},
      {R"({"type":"note","v":1,"key":"call.translate.odd","for":"u1","speakerId":"u2"})",
       R"({"type":"note","v":1,"key":"call.translate.odd","for":"u1","speakerId":"u2"})"},
      {R"({"type":"note","v":1,"key":3})", "LiveDataNoteKey: expected a string, got int"},
      {R"({"type":"note","v":1.5,"key":"k"})",
       "LiveDataNoteV: expected a whole number, got double"},
      {R"({"type":"voice","for":"u1"})", "LiveDataVoiceV: expected a whole number, got Null"},
      {R"({"type":"voice","v":2.0,"for":"u1"})", R"({"type":"voice","v":2,"for":"u1"})"},
      {R"({"type":"voice","v":2})", "LiveDataVoice.for: expected a string, got Null"},
      {R"({"v":1,"type":"laugh"})", R"({"v":1,"type":"laugh"})"},
      {R"({"v":1})", "LiveData: no type"},
      {R"([1])", "LiveData: expected an object, got List"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<LiveData>(c.in), c.out) << c.in;

  // A type alone is enough for an unknown event; "v" is demanded only by the types that declare
  // it.
  EXPECT_TRUE(LiveData::fromJson(test::parse(R"({"type":"x"})")).is<LiveDataUnknown>());
  for (const char* key : {"call.translate.down", "call.translate.limit", "call.translate.ended",
                          "call.translate.nolang", "call.translate.novoice"})
    EXPECT_TRUE(LiveDataNoteKey::isKnown(key)) << key;
  // Starts with the known "call.translate.nolang", so a match on the prefix alone would fail here.
  EXPECT_FALSE(LiveDataNoteKey::isKnown("call.translate.nolangPeer"));
}

}  // namespace
}  // namespace mirelvoss
