/*
 * Feeds JSON texts to the functions that prepare messages, chats and the account for the cache,
 * and compares what comes back. Content under a secret and addresses that expire are taken out,
 * while ids and other fields stay. The comparison is mostly made on dumped text, so the order of
 * the keys is part of the expected result. A value that needs no change has to come back equal,
 * and isCacheSafe has to agree with cacheSafe on which values those are.
 */
#include "app/gen/cache_safe.h"

#include <gtest/gtest.h>

#include "read_error.h"

namespace mirelvoss {
namespace {

using test::parse;

TEST(CacheSafe, ViewOnceMessagesLoseTheirContent) {
  // Body and media keep their places and are blanked, while original and preview disappear. The
  // secret itself stays whole.
  Json message = parse(R"({"id":"m","original":"o","body":"secret text","media":{"id":"md"},
    "secret":{"timer":5,"media":"video","state":"unopened","ready":true},"preview":{"url":"u"},
    "status":"sent"})");
  EXPECT_EQ(
      cacheSafe(message).dump(),
      R"({"id":"m","body":"","media":null,"secret":{"timer":5,"media":"video","state":"unopened","ready":true},"status":"sent"})");
  // Without body and media they are added at the end.
  EXPECT_EQ(cacheSafe(parse(R"({"secret":{"timer":"once"},"id":"m"})")).dump(),
            R"({"secret":{"timer":"once"},"id":"m","body":"","media":null})");
  // A null secret is no secret.
  Json plain = parse(R"({"secret":null,"body":"b","original":"o"})");
  EXPECT_EQ(cacheSafe(plain), plain);
}

TEST(CacheSafe, SignedAddressesAreDropped) {
  // The parts are treated differently: media gets nulls, even for address fields it did not have,
  // speech loses its address fields altogether, and preview keeps url and blanks only imageUrl.
  Json message = parse(R"({"id":"m","media":{"id":"md","url":"u","size":3,"thumbUrl":"t"},
    "speech":{"status":"done","url":"s","durationMs":9,"urlsExpireAt":"x"},
    "speechForThem":{"status":"pending"},
    "preview":{"url":"p","imageUrl":"i","site":"s"},"body":"b"})");
  EXPECT_EQ(
      cacheSafe(message).dump(),
      R"({"id":"m","media":{"id":"md","url":null,"size":3,"thumbUrl":null,"downloadUrl":null,"urlsExpireAt":null},)"
      R"("speech":{"status":"done","durationMs":9},"speechForThem":{"status":"pending"},)"
      R"("preview":{"url":"p","imageUrl":null,"site":"s"},"body":"b"})");

  // Nothing to change: the value comes back as it was.
  for (const char* same : {
           R"({"id":"m","speech":{"status":"done","durationMs":1},"preview":{"imageUrl":null}})",
           R"({"id":"m","media":null,"speech":null,"preview":"not an object"})",
           R"([1,2])",
       }) {
    Json value = parse(same);
    EXPECT_EQ(cacheSafe(value).dump(), value.dump());
  }
}

TEST(CacheSafe, OnlyAMessageThatNeedsNoChangeIsSafeAsItIs) {
  struct Case {
    const char* message;
    bool safe;
  };
  // Each unsafe case has a single reason, so one overlooked field fails exactly one case.
  const Case cases[] = {
      {R"({"id":"m","body":"b","media":null,"speech":null,"secret":null})", true},
      {R"({"id":"m","preview":"not an object"})", true},
      {R"([1,2])", true},
      {R"({"id":"m","secret":{"timer":5}})", false},
      {R"({"id":"m","media":{"id":"md","url":"u"}})", false},
      {R"({"id":"m","speech":{"url":"s"}})", false},
      {R"({"id":"m","speechForThem":{"url":"s"}})", false},
      {R"({"id":"m","preview":{"imageUrl":"i"}})", false},
  };
  for (const Case& c : cases) {
    const Json message = parse(c.message);
    EXPECT_EQ(isCacheSafe(message), c.safe) << c.message;
    // Safe must mean that cacheSafe would change nothing, so a caller may keep such a message as
    // it is.
    if (c.safe) {
      EXPECT_EQ(cacheSafe(message).dump(), message.dump()) << c.message;
    }
  }
}

TEST(CacheSafe, AvatarsOfChatsAndTheAccountReadAsExpired) {
  // An expiry at the start of 1970 is past on any ordinary clock, so a cached avatar reads as
  // expired.
  const char* expired = R"("url":"","thumbUrl":"","expiresAt":"1970-01-01T00:00:00.000Z")";
  EXPECT_EQ(avatarSafe(parse(R"({"mediaId":"a","url":"u","thumbUrl":"t","expiresAt":"x"})")).dump(),
            std::string(R"({"mediaId":"a",)") + expired + "}");
  // Missing fields are added at the end in this order, and unknown ones are kept.
  EXPECT_EQ(avatarSafe(parse(R"({"mediaId":"a","extra":1})")).dump(),
            std::string(R"({"mediaId":"a","extra":1,)") + expired + "}");

  // Only the avatar inside other changes; x keeps its value and its place after it.
  EXPECT_EQ(
      chatSafe(parse(R"({"id":"c","other":{"id":"u","avatar":{"mediaId":"a","url":"u"}},"x":1})"))
          .dump(),
      std::string(R"({"id":"c","other":{"id":"u","avatar":{"mediaId":"a",)") + expired +
          R"(}},"x":1})");
  EXPECT_EQ(meSafe(parse(R"({"id":"u","avatar":{"mediaId":"a"},"bio":""})")).dump(),
            std::string(R"({"id":"u","avatar":{"mediaId":"a",)") + expired + R"(},"bio":""})");

  // A null or a missing key at either level ends the search and nothing is added.
  for (const char* same : {R"({"id":"c","other":{"id":"u","avatar":null}})",
                           R"({"id":"c","other":null})", R"({"id":"c"})"}) {
    EXPECT_EQ(chatSafe(parse(same)).dump(), parse(same).dump());
  }
  // Values that are not objects pass through as well.
  for (const char* same : {"null", "5", R"("me")", R"({"avatar":null})"})
    EXPECT_EQ(meSafe(parse(same)).dump(), parse(same).dump());
}

}  // namespace
}  // namespace mirelvoss
