// What the pieces say: the bubble's pieces in order for held, noted and translated messages,
// centred call and system lines, and the stand-in for media that is not drawn.
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/center_line.h"
#include "app/features/chat/bubble/media_placeholder.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/format/format.h"
#include "tests/app/features/chat/bubble/bubble_fixture.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::kMine;
using test::kTheirs;
using test::textMessage;

// Builds real row widgets from message values and reads back the object names, texts, glyphs and
// colours they show. Each table case starts from a plain message, applies its own change, builds
// the widget and compares, naming the case on failure. The clock, the record of actions and the
// context are made anew for each test, so a test may alter the context freely. Texts and default
// locale are process-wide and are set first, because the expected strings are looked up in
// English.
class Pieces : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    QLocale::setDefault(QLocale("en"));
  }
  static QString en(const char* key, const TextVars& vars = {}) {
    return t(QLocale("en"), key, vars);
  }
  // The object names of the bubble's pieces, top to bottom, then the meta.
  std::vector<QString> piecesOf(const ChatMessage& message) {
    // The row is a local without a parent and dies on return, so its names are copied out instead
    // of handing back widgets. The three flags say that no neighbour shares its sender and that it
    // is not highlighted.
    MessageLine line(message, context, false, false, false);
    line.resize(420, line.heightForWidth(420));
    std::vector<QString> names;
    MetaFlow* flow = line.flow();
    // This is the layout's item order, not a reading of screen positions. Each item has to hold a
    // widget, since widget() is null for a spacer.
    for (int i = 0; i < flow->count(); ++i)
      names.push_back(flow->itemAt(i)->widget()->objectName());
    return names;
  }

  ManualClock clock;
  test::Recorded recorded;
  // Built from the two members above, so it has to stay below them: members are initialised in the
  // order they are declared.
  std::shared_ptr<BubbleContext> context = test::recordingContext(recorded, clock);
};

TEST_F(Pieces, BubblePiecesComeInTheirOrder) {
  context->translating = true;
  context->shownOriginals = {"t"};
  struct Case {
    const char* name;
    std::function<void(ChatMessage&)> change;
    const char* sender;
    std::vector<QString> pieces;
  };
  const std::vector<Case> cases{
      {"HeldHidesQuoteAndReactions",
       [](ChatMessage& m) {
         // The quote and the reaction are set only to prove that they stay hidden: the held notice
         // and the meta are the whole expected list, without even the body.
         m.message.held = true;
         m.message.replyTo = "x";
         m.message.reaction.theirs = "\U0001F44D";
       },
       kTheirs,
       {"bubble-held", "bubble-meta"}},
      {"HeldForTheirAge",
       [](ChatMessage& m) { m.message.ageHeld = MessageDtoAgeHeld{"theirs"}; },
       kTheirs,
       {"bubble-held", "bubble-meta"}},
      {"TheirsEverything",
       [](ChatMessage& m) {
         // Replaces the key "k" with the one put into shownOriginals above, so that this message
         // is the one whose original is shown.
         m.key = "t";
         m.message.replyTo = "x";
         m.message.translationStatus = {"failed"};
         m.message.aiOff = true;
         m.message.original = "texto";
         m.message.reaction.mine = "\u2764\ufe0f";
       },
       kTheirs,
       {"bubble-quote", "bubble-body", "retry-note", "bubble-ai-off", "bubble-original",
        "bubble-reactions", "bubble-meta"}},
      {"MineHeldBackAndUnclear",
       [](ChatMessage& m) {
         // Held on my own side, the words stay and a note follows them, whereas "theirs" on a
         // message of theirs replaces the body.
         m.message.ageHeld = MessageDtoAgeHeld{"mine"};
         m.message.unclear = true;
         m.message.translationStatus = {"failed"};  // a retry is never mine
       },
       kMine,
       {"bubble-body", "bubble-held-mine", "bubble-unclear", "bubble-meta"}},
      {"MineMarkedPhoto",
       [](ChatMessage& m) {
         m.message.kind = {"photo"};
         MediaDto media;
         media.kind = {"photo"};
         // With marked media the expected pieces hold no body, although the message still carries
         // "some words"; the video case below keeps its words.
         media.marked = true;
         m.message.media = media;
       },
       kMine,
       {"media-placeholder-k", "bubble-marked", "bubble-meta"}},
      {"CaptionUnderDrawnMedia",
       [](ChatMessage& m) { m.message.kind = {"video"}; },
       kTheirs,
       {"media-body-k", "bubble-body", "media-note-k", "bubble-meta"}},
      {"ViewOnceBox",
       [](ChatMessage& m) {
         // A sealed secret wins over the photo kind: neither the drawn media nor the words appear,
         // only the box and the meta.
         m.message.kind = {"photo"};
         SecretDto secret;
         secret.timer = {"once"};
         secret.media = {"photo"};
         secret.state = {"sealed"};
         m.message.secret = secret;
       },
       kTheirs,
       {"secret-box-k", "bubble-meta"}},
      // A voice message draws its player; its words (the transcript) follow it.
      {"VoicePlayerThenWords",
       [](ChatMessage& m) { m.message.kind = {"voice"}; },
       kTheirs,
       {"voice-k", "bubble-body", "media-note-k", "bubble-meta"}},
  };
  for (const Case& c : cases) {
    ChatMessage m = textMessage("k", c.sender, "some words");
    c.change(m);
    EXPECT_EQ(piecesOf(m), c.pieces) << c.name;
  }
}

TEST_F(Pieces, CallAndSystemLines) {
  struct Case {
    const char* name;
    const char* sender;
    std::optional<const char*> outcome;  // none: no call value
    bool video;
    QString text;
    bool missed;
    BubbleGlyph glyph;
  };
  // The same outcome reads differently by sender: "missed" on my call is "no answer" and not
  // flagged, on theirs it is a missed call. The glyph follows the video flag, and without a call
  // value the line falls back to the voice text.
  const std::vector<Case> cases{
      {"NoCallValue", kMine, std::nullopt, false, en("call.line.voice"), false, BubbleGlyph::phone},
      {"MissedMine", kMine, "missed", false, en("call.line.noAnswer"), false, BubbleGlyph::phone},
      {"MissedTheirs", kTheirs, "missed", true, en("call.line.missed"), true, BubbleGlyph::camera},
      {"Declined", kTheirs, "declined", false, en("call.line.declined"), false, BubbleGlyph::phone},
  };
  QWidget host;
  // The theme goes on the host before the lines are made as its children, so their colours can be
  // compared with those read from the host.
  applyTheme(&host, AppTheme::of(defaultAppearance(), u"en"_qs, ScreenTheme::chat));
  const SurfaceColours& colours = lookOf(&host).colours();
  for (const Case& c : cases) {
    ChatMessage m = textMessage("c", c.sender, "");
    m.message.kind = {"call"};
    if (c.outcome) {
      CallLineDto call;
      call.outcome = {*c.outcome};
      call.video = c.video;
      m.message.call = Nullable<CallLineDto>{call};
    }
    // The host owns each line through the parent pointer and deletes it when the test ends.
    auto* line = new CenterLine(m, context, true, &host);
    EXPECT_EQ(line->text()->text(), c.text) << c.name;
    EXPECT_EQ(line->missed(), c.missed) << c.name;
    EXPECT_EQ(line->icon()->glyph(), c.glyph) << c.name;
    EXPECT_EQ(line->icon()->colour(), c.missed ? colours.danger : colours.muted) << c.name;
  }

  ChatMessage plain = textMessage("s", kTheirs, "Chat created");
  plain.message.kind = {"system"};
  // The temporary line lives until the end of the full expression, so the text pointer taken from
  // it is still good here.
  EXPECT_EQ(CenterLine(plain, context, false).text()->text(), "Chat created");
  SystemMeta meta;
  meta.type = {"nickname"};
  meta.by = kTheirs;
  meta.target = kTheirs;
  // Once meta is present, the line is worded from it and the stored "Chat created" is no longer
  // shown.
  plain.message.meta = meta;
  // Told with the other person's real name, not the nickname this chat shows.
  EXPECT_EQ(CenterLine(plain, context, false).text()->text(),
            sysLabel(lookupIn(QLocale("en")), meta, kMine, "Ana Lopez"));

  // A right click opens the menu where the pointer is; a long press without a position.
  ChatMessage call = textMessage("c", kMine, "");
  call.message.kind = {"call"};
  auto* line = new CenterLine(call, context, true, &host);
  line->resize(line->sizeHint());
  host.show();
  test::flushEvents();
  QTest::mouseClick(line, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(line, Qt::LeftButton, {}, QPoint(5, 5));
  // Waiting runs the event loop while the button stays down, which lets the long press fire. The
  // assertion also guards the two indexed reads below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.menus.size() == 2; }));
  QTest::mouseRelease(line, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(recorded.menus[0].second, line->mapToGlobal(QPoint(5, 5)));
  EXPECT_EQ(recorded.menus[1].second, std::nullopt);
}

TEST_F(Pieces, MediaStandIn) {
  struct Case {
    const char* name;
    const char* kind;
    std::function<void(MessageDto&)> change;
    QString label;
    BubbleGlyph glyph;
    QString note;
  };
  // Creates the media on first use and returns the same object afterwards, so two calls in one
  // case (name, then soft) change one value. The explicit reference return type matters: plain
  // deduction would return a copy and lose the changes.
  const auto media = [](MessageDto& m) -> MediaDto& {
    if (!m.media) {
      m.media = MediaDto{};
      m.media->kind = {m.kind.value};
    }
    return *m.media;
  };
  const QString later = en("native.chat.mediaLater");
  const QString web = en("native.chat.openOnWeb");
  // The web note goes with the lock glyph, the other cases get the "later" note. A voice length is
  // told in minutes and seconds: 7000 ms gives "0:07".
  const std::vector<Case> cases{
      {"Photo", "photo", [](MessageDto&) {}, en("media.photo"), BubbleGlyph::picture, later},
      {"GatedPhoto", "photo", [&](MessageDto& m) { media(m).gate = MediaDtoGate{"adult"}; },
       en("media.photo"), BubbleGlyph::lock, web},
      {"NamedFile", "file", [&](MessageDto& m) { media(m).name = "plan.pdf"; }, "plan.pdf",
       BubbleGlyph::document, later},
      {"SoftFileKeepsItsName", "file",
       [&](MessageDto& m) {
         // A soft file has a name, yet the label must be the generic one, so that the name is not
         // shown.
         media(m).name = "plan.pdf";
         media(m).soft = true;
       },
       en("media.file"), BubbleGlyph::lock, web},
      {"Voice", "voice", [&](MessageDto& m) { media(m).durationMs = 7000; },
       en("media.voiceLength", {{"length", "0:07"}}), BubbleGlyph::microphone, later},
      {"ViewOnce", "photo",
       [](MessageDto& m) {
         SecretDto secret;
         secret.timer = {"once"};
         secret.media = {"video"};
         m.secret = secret;
       },
       en("secret.onceVideo"), BubbleGlyph::picture, later},
      {"Unknown", "hologram", [](MessageDto&) {}, en("media.message"), BubbleGlyph::clip, later},
  };
  for (const Case& c : cases) {
    MessageDto m = textMessage("k", kTheirs, "").message;
    // Set before the change runs, because the media helper copies the message's kind into the
    // media it creates.
    m.kind = {c.kind};
    c.change(m);
    MediaPlaceholder box(m, "k");
    EXPECT_EQ(box.label()->text(), c.label) << c.name;
    EXPECT_EQ(placeholderGlyph(m), c.glyph) << c.name;
    EXPECT_EQ(box.note()->text(), c.note) << c.name;
  }
}

}  // namespace
}  // namespace mirelvoss
