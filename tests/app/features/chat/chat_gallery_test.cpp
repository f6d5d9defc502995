// Renders the chat page at 899 and 900 pixels wide, in English and Arabic, on the paper and the
// night surface, to PNG files for a look (under the temporary folder, "mirelvoss-screens"): a
// conversation, the edit bar, a chat whose other person is blocked, and an empty chat. The test
// checks only that they render.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/db/database.h"
#include "app/core/i18n/t.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chats/chats_state.h"
#include "app/features/gate/router.h"
#include "app/features/shell/routes.h"
#include "base/manual_clock.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

// The other person's id is "p-" plus the chat id, so "c1" gives "p-c1", the sender galleryMessage
// uses for messages that are not the user's. readSeq equals lastSeq and unread is 0, so the chat
// has nothing unread.
ChatSummary gallerySummary(const char* id, const char* name, int lastSeq) {
  return ChatSummary::fromJson(Json{{"id", id},
                                    {"lastSeq", lastSeq},
                                    {"lastAt", "2024-03-09T08:15:00.000Z"},
                                    {"unread", 0},
                                    {"readSeq", lastSeq},
                                    {"other", Json{{"id", std::string("p-") + id},
                                                   {"username", id},
                                                   {"displayName", name},
                                                   {"avatar", nullptr}}}});
}

// Copies the person from the summary, so the profile agrees with the chat list. The summary must
// have its other person set, because it is dereferenced unchecked.
ChatProfileDto galleryProfile(const ChatSummary& summary, bool blocked, bool muted) {
  return ChatProfileDto::fromJson(
      Json{{"id", summary.id},
           {"other", Json{{"id", summary.other->id},
                          {"username", summary.other->username},
                          {"displayName", summary.other->displayName},
                          {"avatar", nullptr},
                          {"bio", ""},
                          {"bioOriginal", nullptr}}},
           {"readLang", "en"},
           {"theirReadLang", "de"},
           {"muted", muted},
           {"blocked", blocked},
           {"peerVoice", nullptr},
           {"aiConsent", Json{{"mine", true}, {"theirs", true}}},
           {"nicknames", Json{{"mine", nullptr}, {"theirs", nullptr}}}});
}

// Builds a delivered, translated text message of chat c1. Key and id are both "m" plus seq, which
// is how the test can name "m4". Without an original the field stays unset, as for the user's own
// messages.
ChatMessage galleryMessage(int seq, bool mine, const char* body, const char* original = nullptr) {
  ChatMessage item;
  item.key = "m" + std::to_string(seq);
  MessageDto& m = item.message;
  m.id = item.key;
  m.seq = seq;
  m.rev = 1;
  m.chatId = "c1";
  m.senderId = mine ? "u1" : "p-c1";
  m.kind = {"text"};
  m.body = body;
  if (original) m.original = std::string(original);
  // The minute is 10 + seq, so seq 4 gives 08:14 and the messages stand in order. Only seq 0 to 49
  // yields a valid two-digit minute.
  m.createdAt = "2024-03-09T08:" + std::to_string(10 + seq) + ":00.000Z";
  m.status = {mine ? "read" : "sent"};
  m.translationStatus = {"done"};
  return item;
}

// Ben writes in German and reads his answers in German; the user reads his in English.
ChatMessages galleryConversation() {
  // The test depends on these positions: index 2 is m3, the user's own message that gets edited,
  // and m4 carries the German original that is shown.
  return {
      galleryMessage(1, false, "Hi Ana! How was the trip?", "Hallo Ana! Wie war die Reise?"),
      galleryMessage(2, true, "Long, but the sea was worth every hour."),
      galleryMessage(3, true, "Are we still on for tonight?"),
      galleryMessage(4, false, "Yes, I booked the table for eight.",
                     "Ja, ich habe den Tisch für acht reserviert."),
      galleryMessage(5, false, "\U0001F44D"),
  };
}

// Each case, a language and a width, builds the whole program over prepared providers. A test then
// signs in, shows a chat and snaps it, in that order.
class ChatGallery : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    const auto [lang, width] = GetParam();
    lang_ = QString::fromLatin1(lang);
    width_ = width;
    run_ = std::make_unique<test::AppRun>(QUrl("http://127.0.0.1:9"),
                                          std::make_shared<test::MemorySecretStore>(), clock_);
    session_ = SessionController::create(nullptr, nullptr, nullptr);
    // The overrides are set before MirelvossApp is built from the container, so its first reads
    // already find the prepared values. The session holds no signed-in user until signIn sets one.
    run_->container.overrideWithValue(sessionProvider, session_);
    run_->container.overrideWithValue(chatSocketProvider, nullptr);
    run_->container.overrideWithValue(platformLanguageProvider, lang_);
    // A conversation with a long name, a blocked person, and a chat without messages.
    const ChatList list{
        gallerySummary("c1", "Ben Okafor", 12),
        gallerySummary("c2", "Maximiliane Alexandra von Hohenberg-Wittelsbach zu Rosenau", 40),
        gallerySummary("c3", "\u0644\u064A\u0644\u0649", 0),
    };
    run_->container.overrideWithValue(chatListProvider, AsyncValue<ChatList>::data(list));
    // The list is captured by copy because the callback outlives this function's local variable.
    run_->container.overrideWith(
        chatProfileProvider,
        [list](ProviderRef<AsyncValue<std::optional<ChatProfileDto>>>, const QString& id) {
          for (const ChatSummary& summary : list) {
            if (QString::fromStdString(summary.id) != id) continue;
            // The flags are blocked, then muted: c2 is blocked, c1 is muted, and c3 is neither.
            return AsyncValue<std::optional<ChatProfileDto>>::data(
                galleryProfile(summary, id == "c2", id == "c1"));
          }
          // An id outside the list gets a finished answer without a profile, not a loading state.
          return AsyncValue<std::optional<ChatProfileDto>>::data(std::nullopt);
        });
    run_->container.overrideWith(
        threadProvider, [](ProviderRef<AsyncValue<ChatMessages>>, const QString& id) {
          // Only c1 has messages. The blocked chat c2 therefore has an empty thread too, whatever
          // lastSeq its summary gives.
          return AsyncValue<ChatMessages>::data(
              id == "c1" ? galleryConversation() : ChatMessages());
        });
    // A store of the user's own (never started), so that their messages are told apart.
    database_ = AppDatabase::app(storeDir_.path());
    // The "u1" here must stay the same as the sender in galleryMessage and the id in signIn, or
    // the user's messages would no longer count as their own.
    run_->container.overrideWithValue(messagesRepoProvider,
                                      std::make_shared<MessagesRepo>(std::make_shared<ChatSync>(
                                          database_, "u1", clock_, std::nullopt, nullptr)));
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width_, 720);
    root_->show();
    test::flushEvents();
  }
  void TearDown() override {
    // The window goes before the run whose container it was built from, and the database is closed
    // only after both.
    root_.reset();
    run_.reset();
    test::await(database_->close());
    // The default locale and the platform look belong to the whole process, so they are put back
    // for the tests that follow.
    QLocale::setDefault(QLocale("en"));
    platformLook().set({});
  }

  // Replaces the session's user with one who has the case's language and the given theme. The
  // theme changes this way while the window stays open, so one run covers both surfaces.
  void signIn(const char* theme) {
    Json me = test::meJson("u1");
    me["uiLang"] = lang_.toStdString();
    me["appearance"]["theme"] = theme;
    me["appearance"]["accent"] = "base";
    me["appearance"]["appAccent"] = "base";
    session_->set(SessionValue::data(SessionState::of(MeDto::fromJson(me))));
    test::flushEvents();
  }
  void snap(const QString& name) {
    test::flushEvents();
    // The manual clock moves only when told to, so the theme animation is carried to its end here.
    // Without this step the picture could catch colours halfway between two themes.
    clock_.advance(MirelvossApp::kThemeAnimationMs);
    // The title bar may be absent. Where there is one, it is brought up to date after the clock
    // has moved and before the picture is taken.
    if (root_->chrome()->titleBar()) root_->chrome()->titleBar()->follow();
    test::flushEvents();
    // Name, language and width make each file name unique, for example "chat-page-paper-en-899".
    test::saveShot(*root_, test::kScreens, QStringLiteral("%1-%2-%3").arg(name, lang_).arg(width_));
  }
  // Returns once the router has arrived and the chat page is visible, so callers can look the page
  // up straight afterwards. It returns void because the ASSERT macros require that.
  void show(const char* chatId) {
    Router& router = *run_->container.read(routerProvider);
    router.go(AppRoutes::chat(QString::fromLatin1(chatId)));
    ASSERT_TRUE(test::waitForLocation(router, AppRoutes::chat(QString::fromLatin1(chatId))));
    ASSERT_NE(test::shown<ChatScreen>(root_.get(), "chat-screen"), nullptr);
  }

  // Members are destroyed in reverse order, so the clock and the store's folder outlast the
  // database, the run and the window declared after them.
  ManualClock clock_;
  QTemporaryDir storeDir_;
  std::shared_ptr<AppDatabase> database_;
  QString lang_;
  int width_ = 0;
  std::unique_ptr<test::AppRun> run_;
  std::shared_ptr<SessionController> session_;
  std::unique_ptr<MirelvossApp> root_;
};

// Takes four pictures per theme, eight per case. The page is looked up again in each pass, and its
// pointer is used only before moving on to c2.
TEST_P(ChatGallery, Renders) {
  for (const char* theme : {"paper", "night"}) {
    signIn(theme);
    show("c1");
    auto* page = test::shown<ChatScreen>(root_.get(), "chat-screen");
    page->setShownOriginal("m4", true);
    snap(QStringLiteral("chat-page-%1").arg(theme));
    page->setDraftTarget(DraftTarget{.edit = true, .message = galleryConversation()[2]});
    snap(QStringLiteral("chat-page-edit-%1").arg(theme));
    // Ends the edit before leaving c1, so that the edit bar does not carry over into the later
    // pictures.
    page->setDraftTarget(std::nullopt);
    show("c2");
    ASSERT_NE(test::shown(root_.get(), "blocked-bar"), nullptr);
    snap(QStringLiteral("chat-page-blocked-%1").arg(theme));
    show("c3");
    snap(QStringLiteral("chat-page-empty-%1").arg(theme));
  }
}

// Two languages times two widths make four cases, and so 32 pictures in all.
INSTANTIATE_TEST_SUITE_P(Page, ChatGallery,
                         ::testing::Combine(::testing::Values("en", "ar"),
                                            ::testing::Values(899, 900)));

}  // namespace
}  // namespace mirelvoss
