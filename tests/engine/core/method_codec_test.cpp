#include "engine/core/method_codec.h"

#include <gtest/gtest.h>

namespace mirelvoss::engine {
namespace {

TEST(MethodCodec, CallIsTheNameThenTheArgumentInOneMessage) {
  MethodCall call{"tray.set", Value(ValueMap{{"dot", Value(true)}, {"x", Value(0.5)}})};
  Bytes bytes = encodeMethodCall(call);
  // The name as a string value comes first.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10),
            (Bytes{7, 8, 't', 'r', 'a', 'y', '.', 's', 'e', 't'}));
  // The double in the argument is aligned from the start of the whole message.
  Bytes doubleBytes{0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
  auto found = std::search(bytes.begin(), bytes.end(), doubleBytes.begin(), doubleBytes.end());
  ASSERT_NE(found, bytes.end());
  EXPECT_EQ((found - bytes.begin()) % 8, 0);

  auto decoded = decodeMethodCall(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(decoded.value->method, "tray.set");
  EXPECT_EQ(decoded.value->arguments, call.arguments);
}

TEST(MethodCodec, MalformedCallsAreRejected) {
  const Bytes cases[] = {
      {},                  // nothing
      {7, 1, 'm'},         // no argument
      {3, 1, 0, 0, 0, 0},  // name not a string
      {7, 1, 'm', 0, 0},   // trailing byte
      {7, 4, 'm'},         // name cut
  };
  for (const Bytes& bytes : cases) EXPECT_FALSE(decodeMethodCall(bytes).ok());
}

TEST(MethodCodec, EnvelopesOfEachKind) {
  MethodReply success = decodeEnvelope(encodeSuccessEnvelope(Value(std::int64_t{42})));
  ASSERT_TRUE(success.isSuccess());
  EXPECT_EQ(success.value(), Value(std::int64_t{42}));
  EXPECT_EQ(encodeSuccessEnvelope(Value()), (Bytes{0, 0}));

  Bytes errorBytes = encodeErrorEnvelope("bad-arguments", "tray.set takes a map");
  EXPECT_EQ(errorBytes.front(), 1);
  EXPECT_EQ(errorBytes.back(), 0);  // details are null
  MethodReply error = decodeEnvelope(errorBytes);
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(error.errorCode(), "bad-arguments");
  EXPECT_EQ(error.errorMessage(), "tray.set takes a map");

  MethodReply bare = decodeEnvelope(encodeErrorEnvelope("protect-failed", std::nullopt));
  ASSERT_TRUE(bare.isError());
  EXPECT_EQ(bare.errorMessage(), std::nullopt);

  EXPECT_TRUE(decodeEnvelope(Bytes{}).isNotImplemented());
}

TEST(MethodCodec, MalformedEnvelopesAreErrorsOfTheirOwn) {
  const Bytes cases[] = {
      {0},                       // success without a value
      {0, 0, 0},                 // trailing byte
      {1, 7, 1, 'c', 0},         // error without details
      {1, 3, 1, 0, 0, 0, 0, 0},  // code not a string
      {1, 7, 1, 'c', 1, 0},      // message is a bool
      {2, 0},                    // unknown envelope
  };
  for (const Bytes& bytes : cases) {
    MethodReply reply = decodeEnvelope(bytes);
    EXPECT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode(), kMalformedReply);
  }
}

}  // namespace
}  // namespace mirelvoss::engine
