// The upload ring's rules: when it shows, when it is stalled (and so tinted in the accent),
// and the percent a screen reader hears.
#include <gtest/gtest.h>

#include "app/features/chat/media/upload_ring.h"

namespace mirelvoss {
namespace {

TEST(UploadRing, ShowsWhileActiveAndStallsOnPauseLimitOrAConnectionLostAfterTheStart) {
  const struct {
    const char* name;
    UploadView view;
    // Being offline stalls only an upload that has begun: "starting" and "uploading" stall, while
    // "waiting" does not. The limit stalls a waiting one even when online.
    bool offline;
    bool active;
    bool stalled;
  } cases[] = {
      {"Waiting", {UploadState::waiting, 0, {}}, false, true, false},
      {"WaitingOffline", {UploadState::waiting, 0, {}}, true, true, false},
      {"Uploading", {UploadState::uploading, 0.4, {}}, false, true, false},
      {"UploadingOffline", {UploadState::uploading, 0.4, {}}, true, true, true},
      {"Starting", {UploadState::starting, 0, {}}, true, true, true},
      {"Paused", {UploadState::paused, 0.4, {}}, false, true, true},
      {"HeldByTheLimit", {UploadState::waiting, 0, UploadProblem::limit}, false, true, true},
      {"Done", {UploadState::done, 1, {}}, false, false, false},
      {"Failed", {UploadState::failed, 0.2, UploadProblem::tooLarge}, false, false, false},
      {"Cancelled", {UploadState::cancelled, 0.2, {}}, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uploadActive(c.view), c.active) << c.name;
    // Stalling is checked only for active uploads, since a finished, failed or cancelled one shows
    // no ring to tint.
    if (c.active) {
      EXPECT_EQ(uploadStalled(c.view, c.offline), c.stalled) << c.name;
    }
  }
  EXPECT_FALSE(uploadActive(std::nullopt));
}

TEST(UploadRing, PercentRoundsHalvesAwayFromZeroAndStaysWithinTheWhole) {
  EXPECT_EQ(uploadPercent(0.375), "38%");
  EXPECT_EQ(uploadPercent(0.005), "1%");
  EXPECT_EQ(uploadPercent(0.004), "0%");
  EXPECT_EQ(uploadPercent(0), "0%");
  EXPECT_EQ(uploadPercent(1), "100%");
  EXPECT_EQ(uploadPercent(1.7), "100%");
  EXPECT_EQ(uploadPercent(-0.2), "0%");
}

TEST(UploadRing, WithoutAStoreThereIsNoRing) {
  UploadRing ring(nullptr, ChatMessage{}, nullptr, 48);
  EXPECT_TRUE(ring.isHidden());
  // The size passed in is still reported, even though there is no upload to follow.
  EXPECT_EQ(ring.sizeHint(), QSize(48, 48));
}

}  // namespace
}  // namespace mirelvoss
