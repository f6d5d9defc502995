// The pure rules of media in bubbles: what is drawn, how it looks, what a tap does, the frame
// ratio, and which addresses of other people's media may be fetched at all.
#include <functional>

#include <gtest/gtest.h>

#include "app/features/chat/media/gif_boxes.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/media_parts.h"
#include "app/features/chat/media/media_rules.h"
#include "tests/app/features/chat/media/media_fixture.h"

namespace mirelvoss {
namespace {

using test::addressWith;
using test::mediaMessage;

// Preview and mp4 are both set, unlike in GiphyIdOnly; the table below uses the two to show that a
// full reference gets the media look and an id alone the plain one.
GiphyRef giphyRef() {
  GiphyRef ref;
  ref.id = "g";
  ref.title = "Dancing cat";
  ref.preview = {"https://media.giphy.com/media/g/200w.gif", 200, 150, std::nullopt};
  ref.mp4 = {"https://media.giphy.com/media/g/200w.mp4", 200, 150, std::nullopt};
  return ref;
}

// Asks three functions about the same message, since the answers don't follow from one another: a
// voice message is drawn but takes no tap, and a failed photo takes a tap but looks plain. A
// message that is held, secret, gated, soft or marked gives false, plain and false even when its
// media is ready.
TEST(MediaRules, WhatIsDrawnHowItLooksAndWhetherATapDoesSomething) {
  struct Case {
    const char* name;
    ChatMessage item;
    std::function<void(MessageDto&)> change;
    bool draws;
    BubbleLook look;
    bool takesTap;
  };
  // A function that does nothing rather than an empty std::function, which would throw when the
  // loop calls it.
  const auto none = [](MessageDto&) {};
  const std::vector<Case> cases{
      {"Photo", mediaMessage("photo"), none, true, BubbleLook::media, true},
      {"VideoUploading", mediaMessage("video", "uploading"), none, true, BubbleLook::media, true},
      {"File", mediaMessage("file"), none, true, BubbleLook::plain, true},
      {"FailedPhotoIsAFile", mediaMessage("photo", "failed"), none, true, BubbleLook::plain, true},
      {"Voice", mediaMessage("voice"), none, true, BubbleLook::plain, false},
      {"UploadedGif", mediaMessage("gif"), none, true, BubbleLook::media, false},
      {"FailedGifSaves", mediaMessage("gif", "failed"), none, true, BubbleLook::plain, true},
      {"GiphyGif", mediaMessage("gif", std::nullopt),
       [](MessageDto& m) { m.giphy = GiphyRefOrGiphyIdOnly{giphyRef()}; }, true, BubbleLook::media,
       false},
      {"GiphyByIdOnly", mediaMessage("gif", std::nullopt),
       [](MessageDto& m) { m.giphy = GiphyRefOrGiphyIdOnly{GiphyIdOnly{"g"}}; }, true,
       BubbleLook::plain, false},
      {"ReadySticker", mediaMessage("sticker", std::nullopt),
       [](MessageDto& m) {
         // The message has no media, so the ready sticker alone earns the bare look; with neither
         // of them the look is plain.
         m.ready = ReadyStickerDto{"s", "/ready/s.webp", 128, 128};
       },
       true, BubbleLook::bare, false},
      {"StickerWithNothing", mediaMessage("sticker", std::nullopt), none, true, BubbleLook::plain,
       false},
      {"FailedStickerStaysBare", mediaMessage("sticker", "failed"), none, true, BubbleLook::bare,
       true},
      {"Held", mediaMessage("photo"), [](MessageDto& m) { m.held = true; }, false,
       BubbleLook::plain, false},
      {"HeldForTheirAge", mediaMessage("photo"),
       [](MessageDto& m) { m.ageHeld = MessageDtoAgeHeld{"theirs"}; }, false, BubbleLook::plain,
       false},
      {"ViewOnce", mediaMessage("photo"),
       [](MessageDto& m) {
         // The secret has to exist before its timer can be set through the arrow.
         m.secret = SecretDto{};
         m.secret->timer = {"once"};
       },
       false, BubbleLook::plain, false},
      {"Gated", mediaMessage("photo"), [](MessageDto& m) { m.media->gate = MediaDtoGate{"age"}; },
       false, BubbleLook::plain, false},
      {"Soft", mediaMessage("video"), [](MessageDto& m) { m.media->soft = true; }, false,
       BubbleLook::plain, false},
      {"Marked", mediaMessage("photo"), [](MessageDto& m) { m.media->marked = true; }, false,
       BubbleLook::plain, false},
      {"Text", mediaMessage("text", std::nullopt), none, false, BubbleLook::plain, false},
  };
  // Taken by copy, because the change writes to the message and the table is const.
  for (Case c : cases) {
    c.change(c.item.message);
    const MessageDto& m = c.item.message;
    EXPECT_EQ(drawsMedia(m), c.draws) << c.name;
    EXPECT_EQ(bubbleLookOf(m), c.look) << c.name;
    EXPECT_EQ(mediaTakesTap(m), c.takesTap) << c.name;
  }
}

// Sets the state of the media against what is known of its address: none at all, one without a
// url, or one with it. A processing video counts as preparing until a url comes, and a thumbnail
// alone is not enough. A ready photo without an address does nothing on a tap but is not preparing
// either. Saving needs the download address: a file with only a url gives no tap.
TEST(MediaRules, TapsOpenTheViewerOrSaveAndSayWhenMediaIsStillPreparing) {
  struct Case {
    const char* name;
    ChatMessage item;
    std::optional<MediaAddress> address;
    std::optional<MediaTap> tap;
    bool preparing;
  };
  ChatMessage sending = mediaMessage("photo", "uploading", "me");
  sending.pending = true;
  // The own copy takes the place of an address, so the viewer opens although the state is still
  // "uploading" and the address is missing.
  sending.file = "/tmp/own-copy.jpg";
  ChatMessage sticker = mediaMessage("sticker", "failed");
  const std::vector<Case> cases{
      {"PhotoBeingSentShowsItsOwnCopy", sending, std::nullopt, MediaTap::viewer, false},
      {"VideoNotReadyWithoutAddress", mediaMessage("video", "processing"), std::nullopt,
       std::nullopt, true},
      {"VideoNotReadyWithAnAddressOfNoFile", mediaMessage("video", "processing"),
       addressWith(std::nullopt, "/m/t/thumb"), std::nullopt, true},
      {"VideoOnceItHasAnAddress", mediaMessage("video", "processing"), addressWith("/m/x/v"),
       MediaTap::viewer, false},
      {"ReadyPhotoWithoutAddressYet", mediaMessage("photo"), std::nullopt, std::nullopt, false},
      {"FileWithDownload", mediaMessage("file"), addressWith("/m/x/f", {}, "/m/x/d"),
       MediaTap::save, false},
      {"FileWithoutDownload", mediaMessage("file"), addressWith("/m/x/f"), std::nullopt, false},
      {"FailedPhotoSaves", mediaMessage("photo", "failed"), addressWith({}, {}, "/m/x/d"),
       MediaTap::save, false},
      {"FailedStickerSaves", sticker, addressWith({}, {}, "/m/x/d"), MediaTap::save, false},
      {"Voice", mediaMessage("voice"), addressWith("/m/x/v"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Both functions get the same message and address, so a row also fixes how they fit together:
    // where preparing is true, there is no tap.
    EXPECT_EQ(mediaTapOf(c.item, c.address), c.tap) << c.name;
    EXPECT_EQ(mediaPreparing(c.item, c.address), c.preparing) << c.name;
  }
}

// The ratio is width over height, kept between 7/11 and 2. 3000 by 1000 would be 3 and becomes 2;
// 1000 by 3000 would be a third and becomes 0.636.
TEST(MediaRules, FrameRatioIsClampedAndFallsBackToFourThirds) {
  EXPECT_DOUBLE_EQ(bubbleRatio(3000, 1000), 2.0);
  EXPECT_DOUBLE_EQ(bubbleRatio(1000, 3000), 0.6363636363636364);
  // A side that is zero, negative or missing makes the size unusable, so the result is 4:3 and
  // nothing is divided by zero.
  EXPECT_DOUBLE_EQ(bubbleRatio(0, 500), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(bubbleRatio(500, -1), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(bubbleRatio(std::nullopt, 500), 4.0 / 3.0);
  // This 4:3 is the size's own ratio, not the fallback; 900 by 1200 below likewise lies within the
  // limits and comes back unchanged as 0.75.
  EXPECT_DOUBLE_EQ(bubbleRatio(1600, 1200), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(bubbleRatio(900, 1200), 0.75);
}

// The host must equal a listed one as a whole, whatever its letter case, so a listed name at the
// front of a longer host doesn't count. Another port is accepted, but a user name in the address
// is not, nor is an address that leaves out the scheme.
TEST(MediaRules, GiphyRenditionsComeOnlyFromListedHostsOverHttps) {
  const std::vector<QString> hosts{"media.giphy.com", "127.0.0.1"};
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://media.giphy.com/media/g/200w.mp4", true},
      {"https://MEDIA.Giphy.com/media/g/200w.mp4", true},
      {"https://127.0.0.1:8443/g.mp4", true},
      {"http://media.giphy.com/media/g/200w.mp4", false},  // not https
      {"https://evil.example/g.mp4", false},               // not a listed host
      {"https://media.giphy.com.evil.example/g.mp4", false},
      {"https://user:pw@media.giphy.com/g.mp4", false},
      {"//media.giphy.com/g.mp4", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(giphyAddress(c.url, hosts).has_value(), c.allowed) << c.url;
  }
}

// A relative address is resolved against the base, and the result must keep the base's scheme,
// host and port and lie under "/ready/". "/ready/../m/x/y" resolves to "/m/x/y" and is refused.
// The closing slash counts, or "/readyish/" would pass.
TEST(MediaRules, ReadyStickersComeOnlyFromTheServicesOwnReadyPath) {
  // The port is not the usual one for https, so an address that leaves it out means 443 and does
  // not match.
  const QUrl base("https://chat.example:8443");
  const struct {
    const char* url;
    std::optional<const char*> address;
  } cases[] = {
      {"/ready/cat.webp", "https://chat.example:8443/ready/cat.webp"},
      {"https://chat.example:8443/ready/cat.webp", "https://chat.example:8443/ready/cat.webp"},
      {"/ready/../m/x/y", std::nullopt},
      {"/m/x/y", std::nullopt},
      {"https://other.example/ready/cat.webp", std::nullopt},
      {"http://chat.example:8443/ready/cat.webp", std::nullopt},
      {"https://chat.example/ready/cat.webp", std::nullopt},  // another port
      {"/readyish/cat.webp", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<QUrl> got = StickerBody::readyAddress(base, c.url);
    // Stops the test on a mismatch, because the comparison below reads c.address whenever there is
    // a result.
    ASSERT_EQ(got.has_value(), c.address.has_value()) << c.url;
    if (got) {
      EXPECT_EQ(got->toString(), QString::fromLatin1(*c.address)) << c.url;
    }
  }
}

TEST(MediaRules, FileNamesLoseTheirDirectionControlsAndSitInAnIsolate) {
  // "invoice<RLO>fdp.exe" would read as "invoiceexe.pdf".
  const QString disguised = QStringLiteral("invoice\u202Efdp.exe");
  EXPECT_EQ(isolatedFileName(disguised), QStringLiteral("\u2068invoicefdp.exe\u2069"));
  // Controls inside the name go too, paired or not: a U+2069 left in it would close the wrapping
  // isolate early.
  EXPECT_EQ(isolatedFileName(QStringLiteral("a\u2067b\u2069\u202Ac\u202C.pdf")),
            QStringLiteral("\u2068abc.pdf\u2069"));
  // Letters of other scripts stay as they are.
  EXPECT_EQ(isolatedFileName(QStringLiteral("تقرير.pdf")), QStringLiteral("\u2068تقرير.pdf\u2069"));
}

}  // namespace
}  // namespace mirelvoss
