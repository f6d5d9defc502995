// Rows of a real thread: Ana writes to a person the local service plays, and the rows built
// from what the thread watch gives (her message with its ticks moving on to read, the answer
// with its text as written) lay out without overlap; quotes the thread lacks are fetched.
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/sync.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_meta.h"
#include "app/features/chat/bubble/bubble_quote.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/bubble/original_text.h"
#include "app/features/chat/bubble/ticks.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/app/features/chat/bubble/bubble_fixture.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

TEST(BubbleService, RowsOfAThreadWithTheScriptedPeerLayOutCleanly) {
  Fonts::load();
  setAppTexts(Texts::load());
  test::LocalService service;
  const std::string ana = service.addAccount(test::kAna, "ana", "en");
  localservice::NewAccount ben;
  ben.email = test::kBen;
  ben.username = "ben";
  ben.lang = "de";
  ben.scripted = true;
  service.addAccount(ben);
  const std::string chat = service.openChat(test::kAna, test::kBen);

  test::ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  auto activity = std::make_shared<Activity>(std::nullopt, lifecycle);
  QTemporaryDir cache;
  auto db = AppDatabase::app(cache.path());
  auto socket = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kAna), activity);
  auto sync = std::make_shared<ChatSync>(db, ana, SystemClock::instance(), std::nullopt, socket);
  test::await(sync->start());
  socket->start();

  ChatMessages thread;
  Subscription watching =
      sync->watch(chat, [&](ChatMessages items) { thread = std::move(items); });
  const std::string mine = test::await(sync->send(chat, Draft{.body = "Hello Ben, how are you?"}));

  test::Recorded recorded;
  auto context = test::recordingContext(recorded, SystemClock::instance());
  context->myId = ana;
  QWidget window;
  window.resize(420, 800);
  auto* column = new QVBoxLayout(&window);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  auto* own = new MessageLine(test::textMessage("-", ana, ""), context, false, false, false);
  column->addWidget(own);
  column->addStretch(1);
  window.show();

  // Ana's row follows her message through the watch: the clock first, read at the end.
  std::vector<TickMark> marks;
  const auto follow = [&] {
    for (const ChatMessage& item : thread) {
      if (item.key != mine) continue;
      own->set(item, context, false, false, false);
      const TickMark mark = own->gestureArea()->findChild<Tick*>()->mark();
      if (marks.empty() || marks.back() != mark) marks.push_back(mark);
    }
  };
  const auto answered = [&] {
    follow();
    bool read = false;
    bool answer = false;
    for (const ChatMessage& item : thread) {
      read = read || (item.key == mine && item.message.status == "read");
      answer = answer || (item.message.senderId != ana && item.message.original);
    }
    return read && answer;
  };
  ASSERT_TRUE(QTest::qWaitFor(answered, 15000));
  test::flushEvents();
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.back(), TickMark::two);
  EXPECT_EQ(own->gestureArea()->findChild<Tick*>()->colour(), lookOf(own).readTick);

  // The whole thread as rows, the answer's text as written shown.
  for (const ChatMessage& item : thread) {
    if (item.message.senderId != ana) context->shownOriginals.insert(item.key);
    if (!item.pending) context->byId[item.message.id] = item;
  }
  QWidget rows;
  auto* list = new QVBoxLayout(&rows);
  list->setSpacing(0);
  std::vector<MessageLine*> lines;
  for (std::size_t i = 0; i < thread.size(); ++i) {
    lines.push_back(new MessageLine(thread[i], context, false, false, false));
    list->addWidget(lines.back());
  }
  list->addStretch(1);
  rows.resize(420, 1200);
  rows.show();
  test::flushEvents();
  int bottom = 0;
  bool original = false;
  for (MessageLine* line : lines) {
    test::expectLaidOutCleanly(*line, line->message().key);
    EXPECT_GE(line->geometry().top(), bottom) << "rows do not overlap";
    bottom = line->geometry().bottom() + 1;
    original = original || line->findChild<OriginalText*>() != nullptr;
  }
  EXPECT_TRUE(original);

  // Quotes of messages the thread does not hold are asked of the service: the answer's label
  // once it came, the deleted text (and no tap) for one the service does not know.
  auto live = std::make_shared<ChatLive>(ana, socket, SystemClock::instance());
  live->start();
  auto asking = std::make_shared<BubbleContext>(*context);
  asking->byId.clear();
  asking->live = live;
  const ChatMessage* answer = nullptr;
  for (const ChatMessage& item : thread) {
    if (item.message.senderId != ana) answer = &item;
  }
  ASSERT_NE(answer, nullptr);
  BubbleQuote known(answer->message.id, asking);
  BubbleQuote gone("m-nobody-wrote-this", asking);
  EXPECT_EQ(known.label()->text(), t(QLocale("en"), "chat.quoteLoading"));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return known.quoted().has_value() && live->quote("m-nobody-wrote-this") != nullptr &&
           std::holds_alternative<QuoteGone>(*live->quote("m-nobody-wrote-this"));
  }));
  EXPECT_EQ(known.label()->text(), QString::fromStdString(answer->message.body));
  EXPECT_EQ(gone.label()->text(), t(QLocale("en"), "chat.deletedQuote"));
  gone.show();
  QTest::mouseClick(&gone, Qt::LeftButton, {}, gone.rect().center());
  EXPECT_TRUE(recorded.shown.empty());
  live->close();

  watching = {};
  test::await(sync->close());
  socket->close();
  test::flushEvents();
  test::await(db->close());
}

}  // namespace
}  // namespace mirelvoss
