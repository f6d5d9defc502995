// The chat page's search in the whole program against the local service, on a chat of many
// messages of which the store holds only the newest: the header's button and Ctrl+F (also from
// the chat list beside the page) open it, hits are paged older and newer with the counter's
// texts, a hit older than the stored history is loaded down to and highlighted, closing the
// search stops that load, a hit deleted meanwhile says so, and Escape and back close only the
// search.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/features/chat/chat_header.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/chat/search/chat_search.h"
#include "app/features/chat/search/chat_search_bar.h"
#include "app/features/chat/thread/thread.h"
#include "tests/app/features/chat/chat_in_app.h"

namespace mirelvoss {
namespace {

class SearchInTheChat : public test::ChatInApp {
 protected:
  // Ben's messages 1..count; those whose seq is in `hits` speak of the market.
  void seed(int count, const std::set<int>& hits) {
    for (int seq = 1; seq <= count; ++seq) {
      const std::string text = hits.count(seq) ? "Wir treffen uns am Markt " + std::to_string(seq)
                                               : "Nachricht " + std::to_string(seq);
      ids[seq] = *service.service().messages().post(ben, chat, text);
    }
  }
  // Opens the page and waits for the newest message.
  ChatScreen* openAt(std::int64_t newest) {
    ChatScreen* p = open();
    EXPECT_TRUE(waitFor([&] { return stored(newest).has_value(); }));
    return p;
  }
  ChatSearchBar* bar() { return page() ? page()->searchBar() : nullptr; }
  QString counter() { return bar() ? bar()->counter()->text() : QString(); }
  void typeQuery(const QString& text) {
    ASSERT_NE(bar(), nullptr);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == bar()->field(); }));
    QTest::keyClicks(bar()->field(), text);
  }
  // A key as the user presses it: to the focused widget.
  static void press(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, mods);
  }
  // Waits until the thread highlights the message of the seq.
  bool highlighted(std::int64_t seq) {
    return waitFor([&] {
      std::optional<ChatMessage> m = stored(seq);
      return m && page()->thread()->highlightedKey() == m->key;
    });
  }

  std::map<int, std::string> ids;
};

TEST_F(SearchInTheChat, PagesOlderAndNewerAndLoadsHistoryDownToEachHit) {
  seed(400, {60, 150, 250, 300, 400});
  startWithHistory(400);
  ChatScreen* p = openAt(400);
  ASSERT_NE(p, nullptr);
  ASSERT_GT(lowestStored(), 150) << "half of the chat is older than what is stored";

  test::shown<QAbstractButton>(root.get(), "chat-search")->click();
  ASSERT_NE(bar(), nullptr);
  EXPECT_EQ(counter(), "");
  typeQuery("MARKT");
  EXPECT_EQ(counter(), "Searching…");
  // One page looks at 200 messages: three hits, and more to come.
  ASSERT_TRUE(waitFor([&] { return counter() == "1 of 3+"; })) << counter().toStdString();
  EXPECT_TRUE(highlighted(400));
  EXPECT_FALSE(bar()->newer()->isEnabled());

  bar()->older()->click();
  EXPECT_EQ(counter(), "2 of 3+");
  EXPECT_TRUE(highlighted(300));
  press(Qt::Key_Return);
  EXPECT_TRUE(highlighted(250));

  // Past the page: the next one and its first hit, not stored yet: loaded down to, then shown.
  EXPECT_FALSE(stored(150).has_value());
  press(Qt::Key_Return);
  EXPECT_TRUE(highlighted(150));
  EXPECT_EQ(counter(), "4 of 5");
  press(Qt::Key_Return);
  EXPECT_TRUE(highlighted(60));
  EXPECT_EQ(counter(), "5 of 5");
  EXPECT_FALSE(bar()->older()->isEnabled());

  press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(counter(), "4 of 5");
  EXPECT_TRUE(highlighted(150));
  bar()->newer()->click();
  EXPECT_TRUE(highlighted(250));
  EXPECT_EQ(toastText(), "");
}

TEST_F(SearchInTheChat, ClosingTheSearchWhileItLoadsEndsTheJumpWithoutAWord) {
  seed(400, {5, 400});
  startWithHistory(400);
  ChatScreen* p = openAt(400);
  ASSERT_NE(p, nullptr);
  p->openSearch();
  typeQuery("markt");
  ASSERT_TRUE(waitFor([&] { return counter() == "1 of 1+"; })) << counter().toStdString();
  // An empty page is passed over down to the old hit, which the page starts loading.
  bar()->older()->click();
  ASSERT_TRUE(waitFor([&] { return p->search() && p->search()->jumping(); }));
  EXPECT_EQ(counter(), "Searching…");
  EXPECT_EQ(p->search()->cursor(), 1);
  // Closed once the older page is asked for.
  ASSERT_TRUE(waitFor([&] { return store()->history(chat).loading; }));

  press(Qt::Key_Escape);
  EXPECT_EQ(p->search(), nullptr);
  EXPECT_TRUE(waitFor([&] { return bar() == nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), p->composer()->field());

  // The page already asked for arrives; a message of Ana's through the store and back after
  // it: nothing is shown for the closed search.
  ASSERT_TRUE(waitFor([&] { return stored(5).has_value() && !store()->history(chat).loading; }));
  QTest::keyClicks(p->composer()->field(), "noch da?");
  QTest::keyClick(p->composer()->field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] {
    return find([&](const ChatMessage& m) { return m.message.senderId == ana; }).has_value();
  }));
  EXPECT_NE(p->thread()->highlightedKey(), stored(5)->key);
  EXPECT_EQ(toastText(), "");
}

TEST_F(SearchInTheChat, AHitDeletedMeanwhileIsGone) {
  seed(400, {150, 400});
  startWithHistory(400);
  ChatScreen* p = openAt(400);
  ASSERT_NE(p, nullptr);
  p->openSearch();
  typeQuery("markt");
  ASSERT_TRUE(waitFor([&] { return counter() == "1 of 1+"; })) << counter().toStdString();
  bar()->older()->click();
  ASSERT_TRUE(highlighted(150));
  bar()->newer()->click();
  ASSERT_TRUE(highlighted(400));
  // Ben takes the old one back for both before the user returns to it.
  service.service().messages().remove(localservice::Actor{ben},
                                      ClientMessageDelete{.id = ids[150], .scope = {"both"}});
  ASSERT_TRUE(waitFor([&] { return !stored(150).has_value(); }));
  bar()->older()->click();
  ASSERT_TRUE(waitFor([&] { return toastText() == "This message is no longer available."; }))
      << toastText().toStdString();
  EXPECT_FALSE(p->search()->jumping());
  EXPECT_EQ(counter(), "2 of 2");
}

TEST_F(SearchInTheChat, KeysOpenAndCloseItAndBackOnlyClosesIt) {
  seed(3, {3});
  start();
  ChatScreen* p = openAt(3);
  ASSERT_NE(p, nullptr);

  // Ctrl+F from the chat list beside the page, on the wide layout.
  QWidget* list = shown("chat-list-pane");
  ASSERT_NE(list, nullptr);
  QWidget* inList = list->focusProxy() ? list->focusProxy() : list;
  for (QWidget* w : list->findChildren<QWidget*>()) {
    if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) {
      inList = w;
      break;
    }
  }
  inList->setFocus();
  ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == inList; }));
  // A repeat, or Shift held as well, is not the shortcut.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"), true);
  QApplication::sendEvent(inList, &repeat);
  press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(p->search(), nullptr);
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_NE(p->search(), nullptr);
  ChatSearch* opened = p->search();
  // Once open it stays the same search.
  press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(p->search(), opened);

  // A reply target and the search: Escape closes the search first, then drops the target.
  p->setDraftTarget(DraftTarget{.edit = false, .message = *stored(3)});
  typeQuery("markt");
  press(Qt::Key_Escape);
  EXPECT_EQ(p->search(), nullptr);
  EXPECT_TRUE(p->draftTarget().has_value());
  press(Qt::Key_Escape);
  EXPECT_FALSE(p->draftTarget().has_value());
  // With nothing open, Escape is left to others.
  EXPECT_FALSE(p->escape());

  // Ctrl+F within the page; back closes the search and stays on the chat.
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_NE(p->search(), nullptr);
  p->back();
  EXPECT_EQ(p->search(), nullptr);
  EXPECT_EQ(router().location().path(), AppRoutes::chat(QString::fromStdString(chat)));
}

}  // namespace
}  // namespace mirelvoss
