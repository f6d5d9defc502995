#include "app/gen/json_text.h"

#include <gtest/gtest.h>

#include "app/gen/protocol.h"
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

}  // namespace
}  // namespace mirelvoss
