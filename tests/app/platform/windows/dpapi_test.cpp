/*
 * Seals bytes with the system's data protection and opens them again, then feeds in bytes that
 * cannot be opened and checks the error's parts and text. The last test needs no sealing: it
 * checks how codes and errors are written.
 */
#include "app/platform/windows/dpapi.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace mirelvoss {
namespace {

TEST(Dpapi, RoundTripsBytesSealedToThisUser) {
  for (const DpapiBytes& plain : {DpapiBytes{}, DpapiBytes{'{', '}'}, DpapiBytes(5000, 0xA5)}) {
    const DpapiOutcome sealed = dpapiProtect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error.text();
    if (!plain.empty()) {
      EXPECT_NE(*sealed.bytes, plain);
    }
    const DpapiOutcome opened = dpapiUnprotect(*sealed.bytes);
    ASSERT_TRUE(opened.ok()) << opened.error.text();
    EXPECT_EQ(*opened.bytes, plain);
  }
}

TEST(Dpapi, ABlobThatDoesNotOpenFailsWithItsCode) {
  auto sealed = dpapiProtect(DpapiBytes{'s', 'e', 'c', 'r', 'e', 't'});
  ASSERT_TRUE(sealed.ok());
  // Half of a real blob begins like a valid one but is cut short, unlike the three arbitrary bytes
  // and the empty input beside it.
  sealed.bytes->resize(sealed.bytes->size() / 2);
  for (const DpapiBytes& bad : {DpapiBytes{1, 2, 3}, *sealed.bytes, DpapiBytes{}}) {
    const DpapiOutcome opened = dpapiUnprotect(bad);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error.op, "unprotect");
    ASSERT_TRUE(opened.error.code);
    std::printf("%zu bytes that do not open: %s\n", bad.size(), opened.error.text().c_str());
    // Windows says the data is invalid; wine may name another failure, never success.
    EXPECT_EQ(opened.error.code->rfind("0x8007", 0), 0u) << *opened.error.code;
    EXPECT_EQ(opened.error.text(), "SecretStoreException(unprotect, " + *opened.error.code + ")");
  }
}

TEST(Dpapi, ErrorCodesReadAsTheStoreWritesThem) {
  EXPECT_EQ(dpapiErrorCode(0), "0x0");
  EXPECT_EQ(dpapiErrorCode(13), "0x8007000D");
  // Only the low 16 bits of a code are kept, under the prefix 0x8007: 13 gives 000D and 0x8009000B
  // gives 000B. Zero stays plain.
  EXPECT_EQ(dpapiErrorCode(0x8009000B), "0x8007000B");
  EXPECT_EQ((DpapiError{"read", std::nullopt}.text()), "SecretStoreException(read)");
}

}  // namespace
}  // namespace mirelvoss
