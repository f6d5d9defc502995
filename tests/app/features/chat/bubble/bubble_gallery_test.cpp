// Renders a thread of message rows (mine and theirs, grouped runs, quotes, edits, failures,
// each tick, reactions, links, big emoji, the text as written, the retry note, call and system
// lines, the media stand-in) on the night and the paper surface, in English and Arabic, to PNG
// files for a look (under the temporary folder, "mirelvoss-gallery"). It checks only that
// they render.
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/message_line.h"
#include "tests/app/features/chat/bubble/bubble_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

using test::kMine;
using test::kTheirs;

// One message with the flags MessageLine takes beside it. The flags are written by hand, so they
// must agree with the neighbouring rows: a run starts with false, true and ends with true, false.
struct Row {
  ChatMessage message;
  bool sameAsPrevious = false;
  bool sameAsNext = false;
  bool highlighted = false;
};

// Builds the rows in display order. Only some bodies change with ar; the others stay in their own
// language in both runs, which also puts left-to-right text into the right-to-left window.
std::vector<Row> thread(bool ar) {
  std::vector<Row> rows;
  const auto text = [](const char* key, const char* sender, const std::string& body) {
    return test::textMessage(key, sender, body);
  };
  const std::string hello = ar ? "مرحبا! كيف كان يومك؟" : "Hi! How was your day?";
  ChatMessage known = text("k1", kTheirs, hello);
  known.message.id = "k1";
  rows.push_back({known, false, true});
  rows.push_back(
      {text("k2", kTheirs, ar ? "أخبرني عن الرحلة" : "Tell me about the trip"), true, false});

  ChatMessage read = text("m1", kMine, ar ? "رائع، شكرا" : "Great, thanks");
  read.message.status = {"read"};
  // The test puts k1 into the context's byId, so this quote finds its message there.
  read.message.replyTo = "k1";
  // Starts a run of four from one sender, m1 to m4: the two in the middle have both flags set, and
  // m4 closes the run.
  rows.push_back({read, false, true});
  ChatMessage delivered = text("m2", kMine, "We walked along the river https://example.com/map.");
  delivered.message.status = {"delivered"};
  rows.push_back({delivered, true, true});
  ChatMessage pending = text("m3", kMine, "And then it rained");
  // Pending and failed are flags on the stored item, apart from the message status, which stays
  // "sent" here.
  pending.pending = true;
  rows.push_back({pending, true, true});
  ChatMessage failed = text("m4", kMine, "Sending this failed");
  failed.failed = true;
  rows.push_back({failed, true, false});

  ChatMessage edited = text("t1", kTheirs, ar ? "عدّلت هذه الرسالة" : "I edited this one");
  edited.message.editedAt = "2024-01-01T00:05:00.000Z";
  // Both sides react with the same emoji here; t2 below has two different ones, so both forms of
  // the reactions are drawn.
  edited.message.reaction.mine = "\u2764\ufe0f";
  edited.message.reaction.theirs = "\u2764\ufe0f";
  rows.push_back({edited});
  ChatMessage loading = text("t2", kTheirs, "Answering something older");
  // No message with this id is put into byId, unlike k1, so the quote has no text at hand.
  loading.message.replyTo = "older";
  loading.message.reaction.theirs = "\U0001F44D";
  // Two code points that form a single flag.
  loading.message.reaction.mine = "\U0001F1F9\U0001F1F7";
  rows.push_back({loading});

  // Three emoji in four code points: the heart carries a variation selector.
  rows.push_back({text("e1", kMine, "\U0001F600\u2764\ufe0f\U0001F389")});
  ChatMessage translated = text("t3", kTheirs, "Mañana vamos al mercado temprano");
  // The original is drawn because the test adds the key t3 to shownOriginals.
  translated.message.original = "Tomorrow we go to the market early";
  rows.push_back({translated});
  ChatMessage retry = text("t4", kTheirs, "Das hier ließ sich nicht übersetzen");
  retry.message.translationStatus = {"failed"};
  // The only row built with highlighted set.
  rows.push_back({retry, false, false, true});

  ChatMessage call = text("c1", kMine, "");
  call.message.kind = {"call"};
  CallLineDto missed;
  missed.callId = "x";
  missed.outcome = {"missed"};
  call.message.call = Nullable<CallLineDto>{missed};
  rows.push_back({call});
  // Copying keeps the missed outcome, so the two rows differ only in key and sender and show the
  // same call from either side.
  ChatMessage theirCall = call;
  theirCall.key = "c2";
  theirCall.message.senderId = kTheirs;
  rows.push_back({theirCall});
  ChatMessage system = text("s1", kTheirs, "");
  system.message.kind = {"system"};
  SystemMeta meta;
  meta.type = {"nickname"};
  meta.by = kTheirs;
  meta.target = kMine;
  meta.nickname = "Sunny";
  system.message.meta = meta;
  rows.push_back({system});

  ChatMessage photo = text("p1", kTheirs, "Look at this");
  // A photo with a caption but no media record; the file row below is the reverse, with media and
  // an empty body.
  photo.message.kind = {"photo"};
  rows.push_back({photo});
  ChatMessage file = text("p2", kMine, "");
  file.message.kind = {"file"};
  MediaDto media;
  media.kind = {"file"};
  media.name = "report-final-v2.pdf";
  file.message.media = media;
  rows.push_back({file});
  return rows;
}

class BubbleGallery : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(BubbleGallery, Renders) {
  Fonts::load();
  setAppTexts(Texts::load());
  const auto [lang, night] = GetParam();
  const QString language = QString::fromLatin1(lang);
  const QLocale locale(language);
  // The default locale is shared by the whole process, so the last line of the test sets it back
  // to English for the tests that follow.
  QLocale::setDefault(locale);
  ManualClock clock;
  test::Recorded recorded;
  auto context = test::recordingContext(recorded, clock);
  // Filled before the rows are built, since they read the context as they are made.
  context->shownOriginals.insert("t3");
  context->byId["k1"] = test::textMessage("k1", kTheirs, "Hi! How was your day?");

  QWidget host;
  Appearance appearance = defaultAppearance();
  appearance.theme = {night ? "night" : "paper"};
  applyTheme(&host, AppTheme::of(appearance, language, ScreenTheme::chat));
  host.setLocale(locale);
  // Child widgets inherit the direction from the host, so setting it once turns the whole column.
  host.setLayoutDirection(dirOf(language));
  host.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(0);
  std::vector<MessageLine*> lines;
  for (const Row& row : thread(language == "ar")) {
    auto* line =
        new MessageLine(row.message, context, row.sameAsPrevious, row.sameAsNext, row.highlighted);
    lines.push_back(line);
    column->addWidget(line);
  }
  // Takes the height left over from the fixed 1500, so the rows are not stretched to fill it.
  column->addStretch(1);
  host.resize(440, 1500);
  host.show();
  test::flushEvents();
  // Calls the hover callback directly, so the picture does not depend on where the real pointer
  // is. The flush before it has the rows laid out, and the one after it lets the buttons appear
  // before the shot.
  lines.front()->frame()->onEnter();  // one bubble hovered, to see its buttons
  test::flushEvents();

  test::saveShot(host, test::kGallery,
                 QStringLiteral("bubbles-%1-%2").arg(language, night ? "night" : "paper"));
  QLocale::setDefault(QLocale("en"));
}

// Two languages by two themes give four pictures, with names such as bubbles-en-night.
INSTANTIATE_TEST_SUITE_P(Bubbles, BubbleGallery,
                         ::testing::Combine(::testing::Values("en", "ar"), ::testing::Bool()));

}  // namespace
}  // namespace mirelvoss
