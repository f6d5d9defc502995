// What the chat page does with a message, in the whole program against the local service:
// the menu opened on a bubble by a right click and each of its choices carried out (reactions
// toggled through the service, copy, the text as written, reply, edit, the fix sheet, report,
// delete for one or both), an unclear translation asked for unless the other person switched
// the AI off, and a translation held pending that offers a retry after ten seconds.
#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>

#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/bubble/retry_note.h"
#include "app/features/chat/menu/message_menu.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/common/bottom_sheet.h"
#include "tests/app/features/chat/chat_in_app.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

const QString kHeart = QStringLiteral("\u2764\uFE0F");

class ActionsOnTheChat : public test::ChatInApp {
 protected:
  // The message once stored and, for Ben's, translated.
  ChatMessage ready(const std::string& id) {
    EXPECT_TRUE(waitFor([&] {
      std::optional<ChatMessage> m = stored(id);
      return m && (m->message.senderId == ana || m->message.original.has_value());
    }));
    return stored(id).value_or(ChatMessage{});
  }
  // A right click on the message's bubble: the menu as a card.
  void rightClick(const std::string& id) {
    const ChatMessage m = ready(id);
    QWidget* box = nullptr;
    ASSERT_TRUE(waitFor([&] {
      box = shown(("bubble-" + m.key).c_str());
      return box != nullptr;
    }));
    QTest::mouseClick(box, Qt::RightButton, {}, box->rect().center());
    ASSERT_TRUE(waitFor([&] { return shown("menu-card-layer") != nullptr; }));
  }
  void choose(const char* entry) {
    auto* row = qobject_cast<QAbstractButton*>(shown(entry));
    ASSERT_NE(row, nullptr) << entry;
    row->click();
    test::flushEvents();
  }
  void dismissLayers() {
    while (ModalLayer* layer = root->findChild<ModalLayer*>()) {
      if (layer->isClosing()) break;
      layer->dismiss();
      test::flushEvents();
    }
  }
  std::optional<std::string> myReaction(const std::string& id) {
    std::optional<ChatMessage> m = stored(id);
    return m ? m->message.reaction.mine : std::nullopt;
  }
};

TEST_F(ActionsOnTheChat, TheMenuOnABubbleCarriesOutEachChoice) {
  const std::string theirs = *service.service().messages().post(ben, chat, "Hallo Ana");
  const std::string mine = *service.service().messages().post(ana, chat, "Hello Ben");
  start();
  ChatScreen* p = open();
  ASSERT_NE(p, nullptr);
  const ChatMessage hallo = ready(theirs);

  // A reaction goes to the service; the same one again takes it back.
  rightClick(theirs);
  choose("menu-react-1");
  EXPECT_TRUE(waitFor([&] { return myReaction(theirs) == kHeart.toStdString(); }));
  rightClick(theirs);
  EXPECT_EQ(shown("menu-card-layer")->findChild<QWidget*>("menu-react-1")->objectName(),
            "menu-react-1");
  choose("menu-react-1");
  EXPECT_TRUE(waitFor([&] { return !myReaction(theirs).has_value(); }));

  rightClick(theirs);
  choose("menu-copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(hallo.message.body));
  EXPECT_TRUE(waitFor([&] { return toastText() == "Copied."; }));

  // The text as written, then the translation again.
  rightClick(theirs);
  choose("menu-original");
  EXPECT_EQ(p->shownOriginals().count(hallo.key), 1u);
  rightClick(theirs);
  auto* hide = qobject_cast<QAbstractButton*>(shown("menu-original"));
  ASSERT_NE(hide, nullptr);
  EXPECT_EQ(hide->text(), "Hide original");
  choose("menu-original");
  EXPECT_EQ(p->shownOriginals().count(hallo.key), 0u);

  // Replying to it, then deleting it for me: the reply bar goes with it.
  rightClick(theirs);
  choose("menu-reply");
  ASSERT_TRUE(p->draftTarget().has_value());
  EXPECT_FALSE(p->draftTarget()->edit);
  rightClick(theirs);
  choose("menu-delete");
  choose("menu-deleteMe");
  EXPECT_TRUE(waitFor([&] { return toastText() == "Deleted for you."; }))
      << toastText().toStdString();
  EXPECT_FALSE(p->draftTarget().has_value());
  EXPECT_TRUE(waitFor([&] { return !stored(theirs).has_value(); }));

  // My own: edit, how they read it, and deleted for both.
  rightClick(mine);
  choose("menu-edit");
  ASSERT_TRUE(p->draftTarget().has_value());
  EXPECT_TRUE(p->draftTarget()->edit);
  rightClick(mine);
  choose("menu-sent");
  EXPECT_TRUE(waitFor([&] { return shown("fix-sheet") != nullptr; }));
  dismissLayers();
  rightClick(mine);
  choose("menu-delete");
  choose("menu-deleteBoth");
  EXPECT_TRUE(waitFor([&] { return toastText() == "Deleted for both of you."; }))
      << toastText().toStdString();
  EXPECT_FALSE(p->draftTarget().has_value()) << "the edit of a deleted message ends";

  // Reporting one of his.
  const std::string another = *service.service().messages().post(ben, chat, "Noch da?");
  rightClick(another);
  choose("menu-report");
  EXPECT_TRUE(waitFor([&] { return shown("report-sheet") != nullptr; }));
  dismissLayers();
}

TEST_F(ActionsOnTheChat, AnUnclearTranslationIsAskedForUnlessTheAiIsOffForThem) {
  const std::string theirs = *service.service().messages().post(ben, chat, "Wir sehen uns");
  start();
  ChatScreen* p = open();
  ASSERT_NE(p, nullptr);
  const ChatMessage before = ready(theirs);
  ASSERT_EQ(before.message.translationStatus.value, "done");

  p->bubbleContext()->actions.openMenu(before, std::nullopt);
  choose("menu-unclear");
  EXPECT_TRUE(waitFor([&] { return toastText() == "Translating again…"; }))
      << toastText().toStdString();
  EXPECT_TRUE(waitFor([&] { return stored(theirs)->message.rev > before.message.rev; }));
  const std::int64_t rev = stored(theirs)->message.rev;

  service.setAiConsent(test::kBen, false);
  p->bubbleContext()->actions.openMenu(*stored(theirs), std::nullopt);
  choose("menu-unclear");
  EXPECT_TRUE(waitFor([&] {
    return toastText() ==
           "Ben Okafor has turned off AI features, so the translation can’t be redone.";
  })) << toastText().toStdString();
  EXPECT_EQ(stored(theirs)->message.rev, rev) << "nothing was sent";
}

TEST_F(ActionsOnTheChat, AHeldTranslationOffersARetryAfterTenSecondsUntilItIsDone) {
  manualStoreClock = true;
  const std::string theirs = *service.service().messages().post(ben, chat, "Bis morgen");
  start();
  ChatScreen* p = open();
  ASSERT_NE(p, nullptr);
  ready(theirs);
  service.holdTranslation(theirs, "pending");
  ASSERT_TRUE(waitFor([&] {
    std::optional<ChatMessage> m = stored(theirs);
    return m && m->message.translationStatus.value == "pending";
  }));
  const std::string key = stored(theirs)->key;
  const auto note = [&]() -> RetryNote* {
    MessageLine* row = p->thread()->row(key);
    return row ? row->findChild<RetryNote*>("retry-note") : nullptr;
  };
  ASSERT_TRUE(waitFor([&] { return p->thread()->row(key) != nullptr; }));
  storeClock.advance(9999);
  test::flushEvents();
  EXPECT_EQ(note(), nullptr);
  storeClock.advance(1);
  ASSERT_TRUE(waitFor([&] { return note() != nullptr; }));

  note()->click();
  EXPECT_TRUE(waitFor([&] { return stored(theirs)->message.translationStatus.value == "done"; }));
  EXPECT_TRUE(waitFor([&] { return note() == nullptr; }));
}

}  // namespace
}  // namespace mirelvoss
