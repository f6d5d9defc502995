// Renders every screen of the frame at 899 and 900 pixels wide, in English and Arabic, signed in
// on the night and the paper surface, to PNG files for a look (under the temporary folder,
// "mirelvoss-screens"). The test checks only that they render.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/session/store/session_store.h"
#include "app/core/socket/socket.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/auth/code_screen.h"
#include "app/features/auth/sign_in.h"
#include "app/features/chats/chats_state.h"
#include "app/features/chats/find_screen.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/safety/blocked_state.h"
#include "app/features/shell/routes.h"
#include "app/features/update/update_check.h"
#include "base/manual_clock.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

// Sets the session, the invite, the chat list and the update state directly and moves the router
// from page to page, saving a picture at each stop. A scripted HTTP server answers what the pages
// ask, so its replies are set before the page that needs them is opened. publish() hands a session
// to the controller that the root listens to, and snap() lets the layout and the theme change
// settle before it saves. Time stands on a manual clock, so delays and animations end only when a
// test moves it. Each test runs once for every pair of language and width.
class ScreensGallery : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override {
    // Fonts and texts have to be there before the root is built, or the pictures would be laid out
    // without them.
    Fonts::load();
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    const auto [lang, width] = GetParam();
    lang_ = QString::fromLatin1(lang);
    width_ = width;
    answerFinds();
    auto secrets = std::make_shared<test::MemorySecretStore>();
    secrets->values[SessionStore::kCookieKey] = "gallery";
    run_ = std::make_unique<test::AppRun>(server_.base(), secrets, clock_, &frame_);
    // The published session is the test's own; when a page asks it to check itself (the
    // settings do), the scripted server answers with the account published last.
    server_.on("/api/me", [me = me_](const test::TestRequest&) {
      // Reads through the shared pointer when the request comes, so a later publish() changes the
      // reply without a new handler. Until the first account is published, it is an empty object.
      return test::HttpReply{
          200, {{"content-type", "application/json"}}, QByteArray::fromStdString(me->dump())};
    });
    session_ = SessionController::create(run_->container.read(apiProvider),
                                         run_->container.read(sessionStoreProvider), nullptr);
    // The root and publish() must share this one controller, so the override has to stand before
    // the root is made.
    run_->container.overrideWithValue(sessionProvider, session_);
    // The published session is the test's own: no socket asks it to check itself.
    run_->container.overrideWithValue(chatSocketProvider, nullptr);
    // Signed out, the desktop's language is the screens' language.
    run_->container.overrideWithValue(platformLanguageProvider, lang_);
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width_, 720);
    root_->show();
    test::flushEvents();
  }
  void TearDown() override {
    // The root stands on the run's container and goes before it.
    root_.reset();
    run_.reset();
    // The default locale belongs to the process, so it goes back to English whatever language this
    // run had.
    QLocale::setDefault(QLocale("en"));
    platformLook().set({});
  }

  void snap(const QString& name) {
    // The first flush lets pending changes begin, including an animation that the clock then
    // carries to its end. The second one lets the result be laid out before the picture.
    test::flushEvents();
    clock_.advance(MirelvossApp::kThemeAnimationMs);  // a change of theme has ended
    // The title bar can be missing; where there is one, it is brought in line with the page now
    // shown.
    if (root_->chrome()->titleBar()) root_->chrome()->titleBar()->follow();
    test::flushEvents();
    // The language and the width go into the name so that the runs do not overwrite each other, as
    // in "home-paper-ar-899".
    test::saveShot(*root_, test::kScreens, QStringLiteral("%1-%2-%3").arg(name, lang_).arg(width_));
  }
  void publish(SessionValue value) {
    // A failure has no state and a signed-out state has no account; in both cases the server keeps
    // its last reply.
    if (const SessionState* state = value.value(); state && state->me()) {
      *me_ = state->me()->toJson();
    }
    // Comes after the reply is updated, because a page may ask for the account as soon as it sees
    // the new session. The state read above points into this value and must not be used after the
    // move.
    session_->set(std::move(value));
    test::flushEvents();
  }
  SessionState account(const char* theme) {
    Json me = test::meJson("u1");
    // Signed in, the account's language decides, so it has to match the run's language.
    me["uiLang"] = lang_.toStdString();
    me["appearance"]["theme"] = theme;
    // Both accents are fixed, so the pictures of one page differ by the theme alone.
    me["appearance"]["accent"] = "base";
    me["appearance"]["appAccent"] = "base";
    return SessionState::of(MeDto::fromJson(me));
  }
  void type(const char* name, const QString& text) {
    // Several pages can hold a field of this name, so hidden ones are passed over. With no visible
    // field nothing is typed and nothing fails.
    for (QLineEdit* field : root_->findChildren<QLineEdit*>(name)) {
      if (!field->isVisible()) continue;
      for (QChar c : text) {
        // The character travels as the event's text with no key code, so "@" or "é" needs no
        // keyboard layout, and the field needs no focus.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
      }
    }
  }
  Router& router() { return *run_->container.read(routerProvider); }

  // The find page's lookups: "ana" is the user, "ben" a person, "busy" too many, else no one.
  void answerFinds() {
    server_.on("/api/find", [](const test::TestRequest& request) {
      // The path still carries its query: "/api/find?username=ben" gives "ben".
      const QString name = QUrlQuery(QUrl(request.path).query()).queryItemValue("username");
      Json body{{"result", "none"}};
      if (name == "ana") body = Json{{"result", "self"}};
      if (name == "ben") {
        body =
            Json{{"result", "found"},
                 {"user", Json{{"id", "u2"}, {"username", "ben"}, {"displayName", "Ben Okafor"}}},
                 {"chatId", nullptr},
                 {"avatar", nullptr}};
      }
      // Returned early because this answer is an error status and has no result.
      if (name == "busy") return test::HttpReply{429, {}, R"({"error":"rate_limited"})"};
      return test::HttpReply{
          200, {{"content-type", "application/json"}}, QByteArray::fromStdString(body.dump())};
    });
  }
  // A list with unread badges, a long name, a chat without messages and one not stored yet.
  void showChats() {
    auto summary = [](const char* id, const char* name, int lastSeq, int unread) {
      return ChatSummary::fromJson(Json{{"id", id},
                                        {"lastSeq", lastSeq},
                                        {"lastAt", "2024-03-09T08:15:00.000Z"},
                                        {"unread", unread},
                                        {"readSeq", lastSeq - unread},
                                        {"other", Json{{"id", std::string("p-") + id},
                                                       {"username", id},
                                                       {"displayName", name},
                                                       {"avatar", nullptr}}}});
    };
    // The four rows cover a small badge, a large one under a name too long for its row, a name
    // written right to left, and a chat whose last number is 0, so without messages.
    const ChatList list{
        summary("c1", "Ben Okafor", 12, 3),
        summary("c2", "Maximiliane Alexandra von Hohenberg-Wittelsbach zu Rosenau", 40, 128),
        summary("c3", "\u0644\u064A\u0644\u0649", 7, 0),
        summary("c4", "Dan", 0, 0),
    };
    ChatOverviews overviews;
    auto stored = [](const char* chat, const char* body, int seq) {
      ChatOverview overview;
      ChatMessage last;
      last.key = std::string("m-") + chat;
      // The id of the message and the key of the overview are built from the chat: "c1" gives
      // "m-c1" and then "m:m-c1".
      last.message.id = last.key;
      last.message.chatId = chat;
      // The same "p-" id that the summary gives the other person, so the preview counts as theirs
      // and not as the user's own.
      last.message.senderId = std::string("p-") + chat;
      last.message.kind = {"text"};
      last.message.body = body;
      last.message.seq = seq;
      last.message.createdAt = "2024-03-09T08:15:00.000Z";
      overview.last = last;
      overview.key = "m:" + last.key;
      return overview;
    };
    // The number agrees with the last one in the summary, 12 here and 40 for "c2". "c3" has
    // messages but gets no overview, which makes it the chat not stored yet.
    overviews.put("c1",
                  stored("c1", "Are we still on for tonight? I booked the table for eight.", 12));
    overviews.put("c2", stored("c2", "\u0645\u0631\u062D\u0628\u0627", 40));
    // Set while the root is already showing; the list on screen follows the provider.
    run_->container.overrideWithValue(chatListProvider, AsyncValue<ChatList>::data(list));
    run_->container.overrideWithValue(chatOverviewProvider,
                                      AsyncValue<ChatOverviews>::data(overviews));
  }
  void findAs(const char* text, FindScreen::Shows state) {
    // type() adds to what is there, so the name of the lookup before has to go first.
    if (auto* field = test::shown<QLineEdit>(root_.get(), "find-username")) field->clear();
    type("find-username", QString::fromLatin1(text));
    auto* find = test::shown<FindScreen>(root_.get(), "find-screen");
    ASSERT_NE(find, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // The delay before a lookup runs on the manual clock, but the reply comes over a real
          // connection. Moving the clock at each look ends the delay whenever it began, and the
          // wait gives the reply its time.
          clock_.advance(FindScreen::kLookupDelayMs);
          return find->shows() == state;
        },
        5000));
  }

  test::HttpTestServer server_;
  // Declared before the run, which uses it, and so destroyed after it.
  ManualClock clock_;
  QString lang_;
  int width_ = 0;
  test::FakeFrame frame_;
  std::unique_ptr<test::AppRun> run_;
  std::shared_ptr<SessionController> session_;
  // Shared with the server's handler, which reads it at each request.
  std::shared_ptr<Json> me_ = std::make_shared<Json>(Json::object());
  std::unique_ptr<MirelvossApp> root_;
};

TEST_P(ScreensGallery, Renders) {
  // Nothing has been published yet, so the root has no answer on the session to show.
  snap("loading");

  // A network failure in place of a session is what brings the unreachable page.
  publish(SessionValue::failure(std::make_exception_ptr(ApiException::network())));
  snap("unreachable");

  publish(SessionValue::data(SessionState::signedOut()));
  type("sign-in-mail", u"ana@example"_qs);
  snap("signin");
  auto invite = run_->container.read(inviteProvider);
  invite->set({InviteState::Kind::unusable, "old", {}, {}, nullptr});
  snap("signin-invite-unusable");
  // The usable invite turns the sign-in page into the sign-up, which is where the username field
  // typed into next comes from.
  invite->set({InviteState::Kind::usable, "c", "ben", "Ben Okafor", nullptr});
  type("signup-username", "Céline");
  snap("signup");

  auto flow = run_->container.read(signInProvider);
  // The consent and code pages pushed next belong to a sign-up under way, so it is started first.
  flow->startSignUp(AuthRequest::signUp("celine@example.test", "celine", "c"));
  router().push("/signin/consent");
  snap("consent");
  router().push("/signin/code");
  type("code-field", "1234");
  snap("code");

  for (const char* theme : {"paper", "night"}) {
    publish(SessionValue::data(account(theme)));
    // Goes to the home page by replacing the stack, so the pages pushed before do not stay below
    // it.
    router().go("/home");
    snap(QStringLiteral("home-%1").arg(theme));
    router().go("/home/find");
    snap(QStringLiteral("find-%1").arg(theme));
    // The four lookups follow the names answerFinds() knows; "nobody" is not one of them and so
    // gets the result "none".
    findAs("ana", FindScreen::Shows::self);
    snap(QStringLiteral("find-self-%1").arg(theme));
    findAs("nobody", FindScreen::Shows::none);
    snap(QStringLiteral("find-none-%1").arg(theme));
    findAs("ben", FindScreen::Shows::found);
    snap(QStringLiteral("find-found-%1").arg(theme));
    findAs("busy", FindScreen::Shows::limited);
    snap(QStringLiteral("find-limited-%1").arg(theme));
    router().go(AppRoutes::chat(u"c1"));
    snap(QStringLiteral("chat-%1").arg(theme));
  }
}

// The chat list with rows: badges, a long name, a right-to-left name and preview, a chat
// without messages; on the narrow layout the list is the whole page, on the wide one a column.
TEST_P(ScreensGallery, ChatList) {
  for (const char* theme : {"paper", "night"}) {
    publish(SessionValue::data(account(theme)));
    router().go("/home");
    // Taken before the rows are set; the second theme needs the reset at the end of the loop for
    // this.
    snap(QStringLiteral("list-empty-%1").arg(theme));
    showChats();
    router().go(AppRoutes::chat(u"c1"));
    // At 899 the open chat would cover the list, so the test goes back to it. At 900 the chat
    // stays open beside the list, with its row the current one.
    if (width_ < 900) router().go("/home");
    snap(QStringLiteral("list-%1").arg(theme));
    // Empties the list again so that the next theme also starts with its picture of no chats.
    run_->container.overrideWithValue(chatListProvider, AsyncValue<ChatList>::data({}));
  }
}

TEST_P(ScreensGallery, RendersTheAccountScreens) {
  Json newcomer = test::meJson("u2", false);
  newcomer["displayName"] = newcomer["username"];
  newcomer["uiLang"] = lang_.toStdString();
  publish(SessionValue::data(SessionState::of(MeDto::fromJson(newcomer))));
  router().go("/setup");
  // The username opened for a change, with its "@" before it.
  if (auto* change = test::shown<QAbstractButton>(root_.get(), "setup-change-username")) {
    change->click();
    snap("setup-username");
  }
  // The names come from this list and not from the page, so their order must be that of the steps:
  // each turn saves the step on screen and then presses "later" to reach the next.
  for (const char* step : {"name", "lang", "photo"}) {
    snap(QStringLiteral("setup-%1").arg(step));
    // Unchanged, "later" moves on without asking the service.
    if (auto* later = root_->findChild<QAbstractButton*>("setup-later")) later->click();
    test::flushEvents();
  }
  for (const char* theme : {"paper", "night"}) {
    // A full account takes the newcomer's place, so the settings page can be opened.
    publish(SessionValue::data(account(theme)));
    router().go("/home/settings/me");
    snap(QStringLiteral("me-%1").arg(theme));
  }
}

// The gates: the consent screen with its error, the restricted screen closed and suspended,
// and the notice dialogs over the signed-in application.
TEST_P(ScreensGallery, RendersTheGates) {
  auto gate = [this](const char* field, Json value) {
    // Starts from a fresh account each time, so a gate set by an earlier call is gone when the
    // next is published.
    Json me = test::meJson("u3");
    me["uiLang"] = lang_.toStdString();
    me[field] = std::move(value);
    publish(SessionValue::data(SessionState::of(MeDto::fromJson(me))));
  };
  gate("consent", Json{{"required", {"age", "terms", "privacy"}},
                       {"notice", Json::array()},
                       {"ai", true},
                       {"sensitiveSince", nullptr}});
  router().go("/consent");
  test::flushEvents();
  // Pressed with the required box empty, which brings up the error that belongs in the picture.
  if (auto* next = test::shown<QAbstractButton>(root_.get(), "consent-continue")) next->click();
  snap("gate-consent");
  gate("access", Json{{"kind", "closed"}, {"reason", "Repeated spam"}});
  router().go("/restricted");
  snap("gate-closed");
  gate("access",
       Json{{"kind", "suspended"}, {"until", "2030-05-01T10:00:00Z"}, {"reason", "Harassment"}});
  // No move of the router is needed: the restricted screen is still open and follows the newly
  // published decision.
  snap("gate-suspended");

  // Set before the notices are published, because the press on the first dialog sends an answer,
  // and the second dialog comes only after it.
  server_.on("/api/consent", test::HttpReply{200, {}, R"({"ok":true})"});
  gate("consent", Json{{"required", Json::array()},
                       {"notice", {"terms", "sensitive"}},
                       {"ai", true},
                       {"sensitiveSince", nullptr}});
  router().go("/home");
  // The dialog opens on its own some time after the page, so it is waited for; the click below
  // relies on the button being there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root_.get(), "notice-ok"); }, 5000));
  snap("notice-terms");
  test::shown<QAbstractButton>(root_.get(), "notice-ok")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root_.get(), "notice-give"); }, 5000));
  snap("notice-sensitive");
}

// The legal, complaint, blocked, About and person pages and the report sheet, signed in on the
// paper surface.
TEST_P(ScreensGallery, RendersTheSafetyScreens) {
  // Shared with the handler below, so turning it over changes the reply from an empty list to two
  // people without setting the route again.
  auto blocked = std::make_shared<bool>(false);
  server_.on("/api/blocks", [blocked](const test::TestRequest&) {
    Json list = Json::array();
    if (*blocked) {
      list.push_back(Json{{"id", "u2"}, {"username", "ben"}, {"displayName", "Ben Okafor"}});
      list.push_back(
          Json{{"id", "u3"}, {"username", "leyla"}, {"displayName", "\u0644\u064A\u0644\u0649"}});
    }
    return test::HttpReply{200,
                           {{"content-type", "application/json"}},
                           QByteArray::fromStdString(Json{{"blocked", list}}.dump())};
  });
  server_.on(
      "/api/complaints",
      test::HttpReply{200, {{"content-type", "application/json"}}, R"({"email":"ana@example"})"});
  // The answer for chat "c1", the one whose person page is opened at the end. It carries the "bio"
  // and its "bioOriginal", so the page has both texts.
  const Json profile{{"id", "c1"},
                     {"other", Json{{"id", "u2"},
                                    {"username", "ben"},
                                    {"displayName", "Ben Okafor"},
                                    {"avatar", nullptr},
                                    {"bio", "Cook in Lagos, learning German."},
                                    {"bioOriginal", "Koch in Lagos, lerne Deutsch."}}},
                     {"readLang", lang_.toStdString()},
                     {"theirReadLang", "de"},
                     {"muted", false},
                     {"blocked", false},
                     {"aiConsent", Json{{"mine", true}, {"theirs", true}}},
                     {"nicknames", Json::object()}};
  server_.on("/api/chats/c1", test::HttpReply{200,
                                              {{"content-type", "application/json"}},
                                              QByteArray::fromStdString(profile.dump())});
  publish(SessionValue::data(account("paper")));
  router().go("/home");
  test::flushEvents();

  router().push("/legal/privacy-notice");
  snap("legal");
  // Takes the legal page off the stack before the next one is pushed.
  router().go("/home");
  router().push("/complaints?type=privacy");
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root_.get(), "complaint-submit"); }));
  // Sent with the form left empty, to get its error into the picture.
  test::shown<QAbstractButton>(root_.get(), "complaint-submit")->click();
  snap("complaint-error");

  router().go("/home/settings/privacy/blocked");
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root_.get(), "blocked-empty"); }));
  snap("blocked-empty");
  *blocked = true;
  // The list read before is kept by the provider, so it has to be dropped for the page to ask the
  // server again and get the two people.
  run_->container.invalidate(blockedReadProvider);
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root_.get(), "blocked-u2"); }));
  snap("blocked");

  router().go("/home/settings/about");
  snap("about");

  router().go(AppRoutes::chatProfile(u"c1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root_.get(), "person-name"); }));
  snap("person");
}

// Every settings page with the update card on the root, then the update-required screen, on
// the night and the paper surface.
TEST_P(ScreensGallery, RendersTheSettingsAndUpdateScreens) {
  server_.on("/api/blocks",
             test::HttpReply{200, {{"content-type", "application/json"}}, R"({"blocked":[]})"});
  const DownloadEntry entry{.version = "0.2.0",
                            .build = 3,
                            .minimumBuild = 3,
                            .file = "setup.exe",
                            .size = 1,
                            .sha256 = "00",
                            .published = "2026-01-01T00:00:00.000Z"};
  run_->container.overrideWithValue(updateUrlProvider,
                                    QUrl("https://example.app/download/files/latest.json"));
  for (const char* theme : {"paper", "night"}) {
    // Set again for each theme, before the account is published: the first turn ends with the
    // update required, and that would otherwise still cover the settings in the second.
    run_->container.overrideWithValue(
        updateProvider, AsyncValue<std::optional<UpdateInfo>>::data(UpdateInfo{entry, false}));
    publish(SessionValue::data(account(theme)));
    for (const char* page :
         {"", "/look", "/notifications", "/lang", "/lang/ui", "/lang/read", "/privacy"}) {
      router().go(QStringLiteral("/home/settings") + page);
      // Slashes become hyphens because the name is a file name: "/lang/ui" on paper gives
      // "settings-lang-ui-paper", and the root page gives "settings-paper".
      QString name = QStringLiteral("settings%1-%2").arg(page).arg(theme);
      snap(name.replace('/', '-'));
    }
    // Only the flag differs from the entry used above: false shows the card in the settings, true
    // puts the update-required screen in their place without a move of the router.
    run_->container.overrideWithValue(
        updateProvider, AsyncValue<std::optional<UpdateInfo>>::data(UpdateInfo{entry, true}));
    snap(QStringLiteral("update-required-%1").arg(theme));
  }
}

// Two languages by two widths make 4 runs of each of the 6 tests, 24 in all. The widths stand on
// the two sides of the change from the narrow to the wide layout.
INSTANTIATE_TEST_SUITE_P(Frame, ScreensGallery,
                         ::testing::Combine(::testing::Values("en", "ar"),
                                            ::testing::Values(899, 900)));

}  // namespace
}  // namespace mirelvoss
