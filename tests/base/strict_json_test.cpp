/*
 * Checks JSON readers that take a value and a label and throw FormatError when the type is wrong.
 * Failures are compared as whole messages, "label: expected this, got that", so their wording is
 * fixed here too. The last test covers the lenient helpers, which turn absent, null or unsuitable
 * input into an empty or false result.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

namespace mirelvoss::json {
namespace {

// Catches FormatError only, so another exception type still fails the test. A call that succeeds
// gives "no error", which matches none of the expected messages.
std::string errorOf(auto&& f) {
  try {
    f();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "no error";
}

TEST(StrictJson, TypeNamesInMessages) {
  struct Case {
    const char* json;
    const char* type;
  } cases[] = {{"null", "Null"}, {"true", "bool"}, {"5", "int"},     {"5.5", "double"},
               {"\"x\"", "String"}, {"[]", "List"}, {"{}", "Map"}};
  for (const auto& c : cases) {
    Json v = Json::parse(c.json);
    // An object is what readMap accepts, so the {} case would not fail. The number 1 takes its
    // place, and "int" is expected.
    EXPECT_EQ(errorOf([&] { readMap(v.is_object() ? Json(1) : v, "R"); }),
              std::string("R: expected an object, got ") + (v.is_object() ? "int" : c.type))
        << c.json;
  }
  EXPECT_EQ(errorOf([] { readString(Json(), "MessageDto.id"); }),
            "MessageDto.id: expected a string, got Null");
  EXPECT_EQ(errorOf([] { readString(Json(5), "MessageDto.id"); }),
            "MessageDto.id: expected a string, got int");
}

TEST(StrictJson, WholeNumbersAcceptIntegralDoublesOnly) {
  EXPECT_EQ(readInt(Json::parse("3.0"), "M.seq"), 3);
  EXPECT_EQ(readInt(Json::parse("-7"), "M.seq"), -7);
  // 1e300 has no fraction but is far beyond 64 bits, so being whole is not enough: the value must
  // also fit.
  for (const char* bad : {"3.5", "\"3\"", "true", "null", "1e300"}) {
    Json v = Json::parse(bad);
    EXPECT_EQ(errorOf([&] { readInt(v, "M.seq"); }),
              std::string("M.seq: expected a whole number, got ") + typeName(v))
        << bad;
  }
}

TEST(StrictJson, ListsFailOnOneBadElementWithItsLabel) {
  // The list and its elements carry different labels, so the message tells a bad element ("[]")
  // from a value that is no list at all.
  auto strings = [](const Json& v) {
    return readList(v, "ConsentDto.required",
                    [](const Json& e) { return readString(e, "ConsentDto.required[]"); });
  };
  EXPECT_EQ(strings(Json::parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(errorOf([&] { strings(Json::parse(R"(["a",3])")); }),
            "ConsentDto.required[]: expected a string, got int");
  EXPECT_EQ(errorOf([&] { strings(Json()); }), "ConsentDto.required: expected a list, got Null");
}

TEST(StrictJson, AbsentAndNullReadAlikeButPresenceIsKnown) {
  Json o = Json::parse(R"({"a":null})");
  EXPECT_TRUE(field(o, "a").is_null());
  EXPECT_TRUE(field(o, "b").is_null());
  EXPECT_TRUE(has(o, "a"));
  EXPECT_FALSE(has(o, "b"));
  // readInt throws on null, so getting an empty result shows that the reader is not called for
  // null.
  EXPECT_FALSE(readOrNull(field(o, "a"), [](const Json& v) { return readInt(v, "x"); }));
  EXPECT_FALSE(readFlag(Json("yes")));
  EXPECT_TRUE(readFlag(Json(true)));
}

}  // namespace
}  // namespace mirelvoss::json
