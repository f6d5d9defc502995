#include "app/gen/json_text.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/gen/protocol.h"
#include "fuzz/library_decoder.h"
#include "read_error.h"

namespace mirelvoss {
namespace {

using test::readError;

TEST(JsonText, TextThatIsNotJsonFailsAsAFormatError) {
  for (const char* bad :
       {"", "{", "{\"type\":}", "nul", "[1,]", "{\"a\":1} x", "\"\xff\"", "1e999999"}) {
    EXPECT_NE(readError([&] { decodeJson(bad); }), "read") << bad;
  }
  EXPECT_EQ(decodeJson(R"({"type":"typing","n":3.0})").dump(), R"({"type":"typing","n":3.0})");
}

TEST(JsonText, DeepNestingIsRefusedBeforeDecoding) {
  std::string deep(100000, '[');
  EXPECT_EQ(readError([&] { decodeJson(deep); }), "JSON nested deeper than 128 levels");
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  EXPECT_EQ(readError([&] { decodeJson(objects); }), "JSON nested deeper than 128 levels");

  // At the limit it decodes; brackets inside strings do not count.
  std::string atLimit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(decodeJson(atLimit).size(), 1u);
  std::string inString = "{\"type\":\"x\",\"t\":\"" + std::string(1000, '[') + "\\\"{\"}";
  auto event = ServerEvent::fromJson(decodeJson(inString));
  EXPECT_TRUE(event.is<ServerUnknown>());
}

// Texts the decoder must judge as the library's parser does, with a count of the nesting in
// front: every one that parser refuses is refused, every one it accepts decodes to the same
// members in the same order, each number of the same kind.
TEST(JsonText, DecodesAndRefusesAsTheLibraryParser) {
  const std::string cases[] = {
      // Values and white space.
      "0",
      "-0",
      "-0.0",
      "12",
      "-12",
      "3.0",
      "1e2",
      "1E+2",
      "-1.5e-3",
      "0.1",
      "1e-400",
      "-1e-400",
      "4.9e-324",
      "1.7976931348623157e308",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "true",
      "false",
      "null",
      " \t\r\n[ 1 , {\"a\" : [ ] } ]\n",
      "\xEF\xBB\xBF{}",
      "\"\"",
      "[]",
      "{}",
      // Strings: escapes, surrogate pairs, every length of UTF-8, DEL.
      R"("a\"b\\c\/d\be\ff\ng\rh\ti")",
      R"("\u0000\u00e9\u20AC\ud83d\ude00")",
      "\"\x7F\"",
      "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF \xEE\x80\x80\"",
      // Repeated keys: the first place, the last value.
      R"({"a":1,"b":2,"a":{"c":3}})",
      R"({"k":[1],"k":null})",
      // Refused numbers.
      "01",
      "-",
      "-a",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "1e999999",
      "-1e999999",
      "0x10",
      "1.5.5",
      "NaN",
      "Infinity",
      "--1",
      // Refused literals and structure.
      "",
      " ",
      "tru",
      "nulls",
      "True",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{\"a\" 1}",
      "{1:2}",
      "{\"a\":1",
      "[1",
      "{\"a\":1} x",
      "[1]]",
      "\xEF\xBB{}",
      "\x0C[]",
      std::string("[1]\0", 4),
      "'a'",
      // Refused strings: control characters, escapes, UTF-8 that is overlong, a surrogate,
      // past U+10FFFF, cut short or a lone continuation byte.
      "\"a",
      "\"a\nb\"",
      std::string("\"\0\"", 3),
      "\"\x1F\"",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      R"("\ud800\ud800")",
      "\"\\",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xE0\x80\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF0\x80\x80\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"",
      "\"\x80\"",
      "\"\xC3\"",
      "\"\xE2\x82\"",
      "\"\xF0\x9F\x98\"",
      "\"\xC3\x28\"",
      "\"\xE2\x28\xA1\"",
      "{\"\xFF\":1}",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(fuzz::disagreement(text), "") << text;
  }

  // Long objects, whose keys are looked up otherwise than a record's few: a key repeated
  // early and late, one long object inside another, and inside an object that is still short.
  auto longObject = [](int keys, const std::string& inner) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + "\"k3\":" + inner + ",\"k70\":\"late\",\"k3\":[" + inner + "]}";
  };
  for (const std::string& text : {longObject(100, "0"), longObject(100, longObject(50, "1")),
                                  longObject(10, longObject(40, "2")),
                                  "[" + longObject(40, "3") + "," + longObject(80, "4") + "]"}) {
    EXPECT_EQ(fuzz::disagreement(text), "") << text;
  }
}

// The same over the sample frames and texts cut short from them (at every fifth byte and each
// of the last few): a frame that stops anywhere is refused, as the library refuses it.
TEST(JsonText, DecodesTheSampleFramesAndTheirCutsAsTheLibraryParser) {
  int frames = 0;
  for (const char* dir : {"server_event", "client_event"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(MV_GEN_CORPUS_DIR "/" + std::string(dir))) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      ++frames;
      for (std::size_t size = 0; size <= text.size(); ++size) {
        if (size % 5 != 0 && size + 8 < text.size()) continue;
        const std::string_view cut(text.data(), size);
        ASSERT_EQ(fuzz::disagreement(cut), "") << entry.path() << " cut at " << size;
      }
      EXPECT_EQ(fuzz::memberTextProblem(text), "") << entry.path();
    }
  }
  EXPECT_GT(frames, 40);
}

// A frame's "message" is kept as it came only when that text is the one encodeJson writes
// for it, so that the stored text does not depend on how the sender spelled it.
TEST(JsonText, KeepsAMembersTextOnlyInTheEncodersForm) {
  struct Case {
    std::string value;
    bool kept;
  };
  const Case cases[] = {
      {R"({"id":"a","n":[1,-2,0,18446744073709551615],"m":{},"l":[],"t":true,"z":null})", true},
      {"\"\xC3\xA9\x7F \\\" \\\\ \\b\\f\\n\\r\\t \\u0000\\u001f\"", true},
      {R"({"a":[{"b":"c"}]})", true},
      {R"({"a": 1})", false},
      {R"({"a":[1, 2]})", false},
      {R"("a\/b")", false},
      {R"("\u00e9")", false},
      {R"("\u000a")", false},
      {R"("\u001F")", false},
      {R"("\ud83d\ude00")", false},
      {"1.0", false},
      {"1e2", false},
      {"-0", false},
      {"18446744073709551616", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1.5},"c":2})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string frame = R"({"type":"message.new","message":)" + c.value + R"(,"x":1})";
    std::string_view kept = "unset";
    const Json value = decodeJson(frame, "message", &kept);
    EXPECT_EQ(kept, c.kept ? std::string_view(c.value) : std::string_view());
    EXPECT_EQ(fuzz::memberTextProblem(frame), "");
  }

  // The last of a repeated member counts, as for its value; an absent or inner one is not kept.
  std::string_view kept;
  decodeJson(R"({"message":{"a":1},"message":[2]})", "message", &kept);
  EXPECT_EQ(kept, "[2]");
  decodeJson(R"({"message":[2],"message":{"a": 1}})", "message", &kept);
  EXPECT_EQ(kept, "");
  decodeJson(R"({"other":{"message":[3]}})", "message", &kept);
  EXPECT_EQ(kept, "");
  decodeJson(R"([{"message":[3]}])", "message", &kept);
  EXPECT_EQ(kept, "");
}

// A list handed over as the texts of its items: each item checked as decodeJson checks it,
// null in the value, its text as it stands; refused wherever decodeJson refuses.
TEST(JsonText, HandsAListOverAsTheTextsOfItsItems) {
  std::vector<std::string_view> items;
  const std::string text = R"({"chats":[ {"id":"a","n":[1, {"b":"\u00e9"}]} ,7,"x",[]],"more":1})";
  const Json value = decodeJson(text, "chats", &items);
  EXPECT_EQ(value.dump(), R"({"chats":[null,null,null,null],"more":1})");
  EXPECT_EQ(items, (std::vector<std::string_view>{R"({"id":"a","n":[1, {"b":"\u00e9"}]})", "7",
                                                   "\"x\"", "[]"}));
  // The last of a repeated list counts; an inner one, or one that is not a list, gives none.
  decodeJson(R"({"chats":[1],"chats":[2,3]})", "chats", &items);
  EXPECT_EQ(items, (std::vector<std::string_view>{"2", "3"}));
  decodeJson(R"({"chats":[1],"chats":{"a":[2]}})", "chats", &items);
  EXPECT_TRUE(items.empty());
  decodeJson(R"({"a":{"chats":[1]}})", "chats", &items);
  EXPECT_TRUE(items.empty());

  const std::string cases[] = {
      R"({"chats":[{"id":"a"},{"id":"b","x":[1,2.5,-3,true,false,null]}]})",
      R"({"chats":[{"a":1,"a":2}]})",
      R"({"chats":[{"id":"\ud83d\ude00 \"\\\/"}],"chats2":[]})",
      R"({"chats":[{"id":"a"},]})",
      R"({"chats":[{"id":"a"} {"id":"b"}]})",
      R"({"chats":[{"id":"a",}]})",
      R"({"chats":[{"id" "a"}]})",
      R"({"chats":[{"id":"\ud800"}]})",
      R"({"chats":[{"id":"\q"}]})",
      "{\"chats\":[\"\xff\"]}",
      "{\"chats\":[\"\x01\"]}",
      R"({"chats":[01]})",
      R"({"chats":[1e999]})",
      R"({"chats":[nul]})",
      R"({"chats":[{"id":"a"}]} x)",
      "{\"chats\":[" + std::string(200, '[') + std::string(200, ']') + "]}",
      "{\"chats\":[" + std::string(kMaxJsonDepth - 2, '[') + std::string(kMaxJsonDepth - 2, ']') +
          "]}",
  };
  for (const std::string& c : cases) EXPECT_EQ(fuzz::listTextProblem(c), "") << c;

  // The sample frames as the items of a list, and that list cut short anywhere.
  std::string list = "{\"chats\":[";
  for (const char* dir : {"server_event", "client_event"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(MV_GEN_CORPUS_DIR "/" + std::string(dir))) {
      std::ifstream in(entry.path(), std::ios::binary);
      list += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      list += ',';
    }
  }
  list.back() = ']';
  list += '}';
  ASSERT_EQ(fuzz::listTextProblem(list), "");
  EXPECT_GT(decodeJson(list, "chats", &items)["chats"].size(), 40u);
  for (std::size_t size = 0; size < list.size(); size += 7) {
    ASSERT_EQ(fuzz::listTextProblem(std::string_view(list.data(), size)), "") << size;
  }
}

}  // namespace
}  // namespace mirelvoss
