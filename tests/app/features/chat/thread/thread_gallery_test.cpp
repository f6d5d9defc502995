// Renders a thread (two days of a conversation with grouped runs, a call line, the text as
// written, and the jump button counting two new messages while scrolled up) on the night and
// the paper surface, in English and Arabic, to PNG files for a look (under the temporary
// folder, "mirelvoss-gallery"). It checks only that they render and show the badge.

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/thread/jump_button.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "base/manual_clock.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

constexpr char kMine[] = "me";
constexpr char kTheirs[] = "them";

// Key and id are both "m" plus the number, so text(4, ...) gives "m4", and two calls with the same
// seq would give two messages with one key. The sender decides the status: "read" for kMine,
// "sent" for the other side. The comparison goes through std::string so that it looks at the
// characters and not at the pointers.
ChatMessage text(int seq, const char* sender, const std::string& body, const char* at) {
  ChatMessage item;
  item.key = "m" + std::to_string(seq);
  MessageDto& m = item.message;
  m.id = item.key;
  m.seq = seq;
  m.rev = 1;
  m.chatId = "c1";
  m.senderId = sender;
  m.kind = {"text"};
  m.body = body;
  m.createdAt = at;
  m.status = {std::string(sender) == kMine ? "read" : "sent"};
  m.translationStatus = {"done"};
  return item;
}

// Numbers run from 1 without gaps, the call line included: four texts, the call as 5, then 6 to
// 21, so the list has 21 items and the last seq equals its size. The test relies on that when it
// appends more.
std::vector<ChatMessage> conversation(bool ar) {
  std::vector<ChatMessage> items;
  int seq = 0;
  // The returned pointer goes into the vector, so it holds only until the next push_back; use it
  // before adding anything else.
  auto add = [&](const char* sender, const std::string& body, const char* at) {
    items.push_back(text(++seq, sender, body, at));
    return &items.back();
  };
  add(kTheirs, ar ? "صباح الخير! هل وصلت؟" : "Good morning! Did you arrive?",
      "2024-01-01T08:10:00Z");
  add(kTheirs, ar ? "أرسل لي صورة من الفندق" : "Send me a picture of the hotel",
      "2024-01-01T08:11:00Z");
  add(kMine, ar ? "نعم، وصلت متأخرًا قليلًا" : "Yes, a little late", "2024-01-01T09:02:00Z");
  // The fourth message, so its key is "m4", which the test puts into shownOriginals. It is the one
  // message here with an original beside its body.
  ChatMessage* translated =
      add(kTheirs, "Mañana vamos al mercado temprano", "2024-01-01T09:05:00Z");
  translated->message.original = "Tomorrow we go to the market early";
  ChatMessage call = text(++seq, kMine, "", "2024-01-01T09:30:00Z");
  call.message.kind = {"call"};
  CallLineDto missed;
  missed.callId = "x";
  missed.outcome = {"missed"};
  call.message.call = Nullable<CallLineDto>{missed};
  items.push_back(call);
  // i = 0, 3, 6, 9, 12 and 15 are mine, with two of theirs between, which gives runs of one and of
  // two.
  for (int i = 0; i < 16; ++i) {
    add(i % 3 == 0 ? kMine : kTheirs,
        ar ? "رسالة رقم " + std::to_string(i + 1) + " عن خطط اليوم"
           : "Message " + std::to_string(i + 1) + " about the plans for today",
        "2024-01-02T10:00:00Z");
  }
  return items;
}

// The parameters are the language code and whether the surface is night.
class ThreadGallery : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ThreadGallery, Renders) {
  Fonts::load();
  setAppTexts(Texts::load());
  const auto [lang, night] = GetParam();
  const QString language = QString::fromLatin1(lang);
  const QLocale locale(language);
  QLocale::setDefault(locale);
  // A fixed noon UTC on the conversation's second day keeps the pictures independent of the day
  // the test runs.
  ManualClock clock(QDateTime::fromString("2024-01-02T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
  auto context = std::make_shared<BubbleContext>();
  context->myId = kMine;
  context->name = "Ana";
  context->realName = "Ana Lopez";
  context->clock = &clock;
  context->shownOriginals.insert("m4");

  QWidget host;
  Appearance appearance = defaultAppearance();
  appearance.theme = {night ? "night" : "paper"};
  applyTheme(&host, AppTheme::of(appearance, language, ScreenTheme::chat));
  host.setLocale(locale);
  host.setLayoutDirection(dirOf(language));
  host.setAutoFillBackground(true);
  // The host owns the thread and, being declared after the clock, is destroyed before it, so the
  // clock pointer in the context outlives the widgets.
  auto* thread = new Thread("c1", &host);
  host.resize(420, 640);
  thread->resize(420, 640);
  std::vector<ChatMessage> items = conversation(language == "ar");
  thread->set({.messages = items, .context = context, .active = true, .hasHistory = true});
  host.show();
  test::flushEvents();

  // Scrolled up a little, two messages of theirs arrive.
  thread->view()->jumpTo(Thread::kAtBottomPx + 60);
  for (int i = 0; i < 2; ++i) {
    // With 21 items the new ones get 22 and then 23, as the size grows with each push.
    items.push_back(text(int(items.size()) + 1, kTheirs,
                         language == "ar" ? "هل أنت هنا؟" : "Are you there?",
                         "2024-01-02T11:58:00Z"));
  }
  thread->set({.messages = items, .context = context, .active = true, .hasHistory = true});
  test::flushEvents();
  EXPECT_EQ(thread->jumpButton()->count(), 2);
  EXPECT_TRUE(thread->jumpButton()->isVisible());

  test::saveShot(host, test::kGallery,
                 QStringLiteral("thread-%1-%2").arg(language, night ? "night" : "paper"));
  // The default locale is process-wide, so an Arabic run would otherwise carry over into later
  // tests.
  QLocale::setDefault(QLocale("en"));
}

// Two languages by two surfaces make four runs, each with its own file name, such as
// "thread-ar-night".
INSTANTIATE_TEST_SUITE_P(Thread, ThreadGallery,
                         ::testing::Combine(::testing::Values("en", "ar"), ::testing::Bool()));

}  // namespace
}  // namespace mirelvoss
