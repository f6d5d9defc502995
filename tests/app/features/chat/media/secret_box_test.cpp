// The view-once box: its timer rules (a timer under a second counts as none), who may open it,
// its title and hint in each state, the ring's dashes, and its place in the interface's
// direction.
#include <QApplication>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/features/chat/media/secret_box.h"
#include "tests/app/features/chat/media/media_fixture.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// The defaults describe a sealed, ready photo, so a case names only what it changes. Media and
// state go in as plain strings, which lets the tests pass values such as "gif" and "burnt" that
// have no wording of their own.
SecretDto secretOf(json::Json timer, const char* media = "photo", const char* state = "sealed",
                   bool ready = true) {
  SecretDto s;
  s.timer = {std::move(timer)};
  s.media = {media};
  s.state = {state};
  s.ready = ready;
  return s;
}

// The message's own kind stays "photo" whatever the secret holds, so a case for a video or a gif
// differs only in secret.media. The sender defaults to the other person, the side that may open
// the item.
MessageDto secretMessage(SecretDto secret, const std::string& sender = "them") {
  MessageDto m = test::mediaMessage("photo", std::nullopt, sender).message;
  m.secret = std::move(secret);
  return m;
}

class SecretBoxTest : public ::testing::Test {
 protected:
  // Titles and hints are looked up in the app's texts, so these are loaded before any box or title
  // is made.
  SecretBoxTest() { setAppTexts(Texts::load()); }
  const QLocale en{QStringLiteral("en")};
};

TEST_F(SecretBoxTest, TimersMarksAndTitles) {
  const struct {
    const char* name;
    json::Json timer;
    const char* media;
    bool once;
    // Empty both for "once" and for a timer that can't be used; the once flag beside it tells the
    // two apart. A fraction is cut, not rounded: 1.9 gives 1, which also picks the singular
    // "second".
    std::optional<int> seconds;
    QString title;
  } cases[] = {
      {"Seconds", 15, "photo", false, 15, "Photo for 15 seconds"},
      {"OneSecond", 1.9, "video", false, 1, "Video for 1 second"},
      {"Once", "once", "photo", true, std::nullopt, "View-once photo"},
      {"OnceVideo", "once", "video", true, std::nullopt, "View-once video"},
      // Under a second it would end the viewing at once and use the item up.
      {"HalfASecond", 0.5, "photo", false, std::nullopt, "Timed photo"},
      {"Zero", 0, "video", false, std::nullopt, "Timed video"},
      {"Negative", -3, "photo", false, std::nullopt, "Timed photo"},
      {"UnknownText", "twice", "photo", false, std::nullopt, "Timed photo"},
      {"GifUsesThePhotoKeys", "once", "gif", true, std::nullopt, "View-once photo"},
  };
  for (const auto& c : cases) {
    const SecretDto s = secretOf(c.timer, c.media);
    EXPECT_EQ(secretOnce(s), c.once) << c.name;
    EXPECT_EQ(secretSeconds(s), c.seconds) << c.name;
    EXPECT_EQ(secretTitle(en, s), c.title) << c.name;
  }
}

TEST_F(SecretBoxTest, OnlyTheOtherPersonsReadyKnownItemOpens) {
  // Each refused case changes one thing from the first, a sealed and ready 15-second photo from
  // "them", except the gif, which also has the "once" timer. So a failing name points at the rule
  // that was lost.
  const struct {
    const char* name;
    MessageDto message;
    bool opens;
  } cases[] = {
      {"SealedTimedPhoto", secretMessage(secretOf(15)), true},
      {"OpenedStillOpens", secretMessage(secretOf("once", "video", "opened")), true},
      {"Mine", secretMessage(secretOf(15), "me"), false},
      {"NotReady", secretMessage(secretOf(15, "photo", "sealed", false)), false},
      {"Expired", secretMessage(secretOf(15, "photo", "expired")), false},
      {"HalfASecond", secretMessage(secretOf(0.5)), false},
      {"ZeroTimer", secretMessage(secretOf(0)), false},
      {"Gif", secretMessage(secretOf("once", "gif")), false},
      {"Held",
       [] {
         MessageDto m = secretMessage(secretOf(15));
         m.held = true;
         return m;
       }(),
       false},
      {"HeldForTheirAge",
       [] {
         MessageDto m = secretMessage(secretOf(15));
         m.ageHeld = MessageDtoAgeHeld{"theirs"};
         return m;
       }(),
       false},
  };
  // "me" is the viewer's id. Opening compares it with the sender, so only the case sent by "me" is
  // refused for its side.
  for (const auto& c : cases) EXPECT_EQ(secretOpens(c.message, "me"), c.opens) << c.name;
}

TEST_F(SecretBoxTest, HintByStateAndSide) {
  const struct {
    const char* state;
    json::Json timer;
    bool ready;
    bool mine;
    // For the receiver an expired item reads as opened when its timer is "once", but as expired
    // when it was timed. Readiness changes the hint only on the receiver's side: the sender sees
    // "secret.sent" either way. A state with no wording of its own, "burnt", falls back to
    // expired.
    const char* key;
  } cases[] = {
      {"opened", 15, true, false, "secret.opened"},
      {"expired", "once", true, false, "secret.opened"},
      {"expired", 15, true, true, "secret.expired"},
      {"unopened", 15, true, true, "secret.unopened"},
      {"sealed", 15, false, true, "secret.sent"},
      {"sealed", 15, true, true, "secret.sent"},
      {"sealed", 15, true, false, "secret.tapToOpen"},
      {"sealed", 15, false, false, "media.uploading"},
      {"burnt", 15, true, false, "secret.expired"},
  };
  for (const auto& c : cases) {
    const MessageDto m = secretMessage(secretOf(c.timer, "photo", c.state, c.ready));
    // The keys are C strings, so their characters are compared and not their pointers.
    EXPECT_STREQ(secretHintKey(m, c.mine), c.key) << c.state << " mine " << c.mine;
  }
}

TEST_F(SecretBoxTest, SealedRingIsDashedAndFullOtherwise) {
  EXPECT_EQ(SecretRing::dashesFor(38.5), 13);
  // Even a tiny ring keeps two dashes, so it never drops to none.
  EXPECT_EQ(SecretRing::dashesFor(1), 2);

  SecretBox sealed(secretMessage(secretOf(15)), "k", false);
  EXPECT_TRUE(sealed.ring()->dashed());
  EXPECT_EQ(sealed.ring()->mark(), "15");
  EXPECT_EQ(sealed.title(), "Photo for 15 seconds");
  EXPECT_EQ(sealed.hint(), "Tap to open");

  // A view-once item has no seconds to show, so its ring is marked "1". Only the sealed box above
  // is dashed; this one has been opened and its ring is full.
  SecretBox opened(secretMessage(secretOf("once", "video", "opened")), "k", true);
  EXPECT_FALSE(opened.ring()->dashed());
  EXPECT_EQ(opened.ring()->mark(), "1");
  EXPECT_EQ(opened.hint(), "Opened");

  // Half a second counts as no timer, so the ring has no mark and the title names no duration,
  // while the hint still follows the state.
  SecretBox timed(secretMessage(secretOf(0.5, "photo", "expired")), "k", true);
  EXPECT_EQ(timed.ring()->mark(), "");
  EXPECT_EQ(timed.title(), "Timed photo");
  EXPECT_EQ(timed.hint(), "Expired");
}

TEST_F(SecretBoxTest, InAnArabicInterfaceTheRingIsOnTheRightWhateverTheChat) {
  QWidget host;
  // The locale and the layout direction disagree on purpose. The box must take its direction from
  // the locale, because inheriting the host's would put the ring on the left.
  host.setLocale(QLocale(QStringLiteral("ar")));
  host.setLayoutDirection(Qt::LeftToRight);  // a chat in a left-to-right language
  auto* box = new SecretBox(secretMessage(secretOf("once")), "k", false, &host);
  box->setGeometry(0, 0, 260, 56);
  host.resize(260, 56);
  host.show();
  // The geometry is read below, so the pending layout work has to run first.
  test::flushEvents();
  EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);
  // The box is 260 wide, so the ring's left edge must lie beyond 130, which puts the whole ring in
  // the right half.
  EXPECT_GT(box->ring()->geometry().left(), 260 / 2);
  EXPECT_EQ(box->title(), t(QLocale(QStringLiteral("ar")), "secret.oncePhoto"));
}

}  // namespace
}  // namespace mirelvoss
