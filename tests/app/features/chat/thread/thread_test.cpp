// The thread over a real store (a SQLite file, a socket whose service the test plays, a manual
// clock): only the rows near the viewport are built, show() reaches a row far up and
// highlights it, "chat.read" goes out only under all its conditions, the jump button counts
// what arrives while scrolled up, older history is asked for once near the oldest row, and
// the user's own message brings the list back down.
#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/thread/day_row.h"
#include "app/features/chat/thread/jump_button.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/common/in_view.h"
#include "base/provider_scope.h"
#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using test::chat;
using test::kMe;
using test::kThem;
using test::message;
using test::newMessage;

class ThreadOverStore : public test::SyncFixture {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
  }
  void TearDown() override {
    watching_ = {};
    host_.reset();
    test::flushEvents();
  }

  // The store holds seq 1..count of theirs (seq from..count when from is given); the thread
  // of chat 1 is shown and follows the store as the chat page would make it.
  void open(int count, int from = 1, bool active = true) {
    start();
    active_ = active;
    context_ = std::make_shared<BubbleContext>();
    context_->myId = kMe;
    context_->clock = &clock;
    lifecycle_ = std::make_shared<LifecycleNotifier>(AppLifecycle::resumed);
    inView_ = std::make_shared<AppInView>(&visible_, false, lifecycle_);
    container_.overrideWithValue(messagesRepoProvider, std::make_shared<MessagesRepo>(sync));
    container_.overrideWithValue(storeClockProvider, static_cast<Clock*>(&clock));
    container_.overrideWithValue(appInViewProvider, inView_);
    host_ = std::make_unique<QWidget>();
    ProviderScope::attach(host_.get(), &container_);
    thread_ = new Thread(QString::fromStdString(chat(1)), host_.get());
    thread_->resize(400, 600);
    host_->resize(400, 600);
    watching_ = sync->watch(chat(1), [this](ChatMessages items) {
      items_ = std::move(items);
      hand();
    });
    host_->show();
    // The service answers the watch's sync: live messages are stored at once from now on.
    serve(test::syncDone(chat(1), 1));
    // Written while the thread is watched, so that the start's trim keeps them all.
    if (count > 0) write(from, count);
    ASSERT_TRUE(waitFor([&] { return int(items_.size()) == std::max(count - from + 1, 0); }));
    test::flushEvents();
  }
  // Messages seq from..to of theirs; every seventh a long one, so that rows differ in height
  // and the heights of rows not built yet are guesses.
  void write(std::int64_t from, std::int64_t to) {
    auto insert = [from, to](SqlConnection& c) {
      for (std::int64_t seq = from; seq <= to; ++seq) {
        Json m = message(0, chat(1), seq);
        m["id"] = seededId(chat(1), seq);
        if (seq % 7 == 0) {
          m["body"] =
              "A longer message that wraps over several lines of the thread, so that its "
              "row is a good deal taller than the short ones around it. " +
              std::to_string(seq);
        }
        c.execute(
            "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, ?2, ?3, "
            "1, NULL, ?4)",
            {seededId(chat(1), seq), chat(1), seq, m.dump()});
      }
    };
    test::await(openDatabase()->batch("messages", insert));
  }
  // A new build of the chat page.
  void hand() {
    thread_->set({.messages = items_,
                  .context = context_,
                  .active = active_,
                  .hasHistory = true,
                  .translationOn = true});
  }
  ThreadView& view() { return *thread_->view(); }
  // The user drags the scroll bar: offset from the newest end.
  void scrollTo(int offset) {
    QScrollBar* bar = view().verticalScrollBar();
    bar->setValue(bar->maximum() - offset);
    test::flushEvents();
  }
  std::vector<std::int64_t> readsSent() const {
    std::vector<std::int64_t> seqs;
    for (const Json& e : sentOf("chat.read")) seqs.push_back(e["seq"].get<std::int64_t>());
    return seqs;
  }
  // The service sends a new message of chat 1.
  void arrive(std::int64_t seq, const std::string& sender = kThem, const char* kind = "text",
              const char* outcome = nullptr) {
    Json m = message(int(seq), chat(1), seq, 1, sender);
    m["kind"] = kind;
    if (outcome != nullptr) {
      m["call"] =
          Json{{"callId", "x"}, {"video", false}, {"outcome", outcome}, {"durationMs", nullptr}};
    }
    serve(newMessage(m));
    ASSERT_TRUE(waitFor([&] { return !items_.empty() && items_.back().message.seq == seq; }));
    test::flushEvents();
  }
  // Runs a task to its end, moving the clock frame by frame for the animations.
  template <class T>
  T finish(QCoro::Task<T> task) {
    SharedFuture<T> done = share(std::move(task));
    for (int frame = 0; frame < 500; ++frame) {
      test::flushEvents();
      if (done.isFinished()) break;
      clock.advance(ThreadView::kFrameMs);
    }
    EXPECT_TRUE(done.isFinished());
    return test::await(done);
  }
  // Whether the row's whole height lies in the viewport.
  bool inView(const std::string& key) {
    QWidget* row = view().widgetOf(key);
    return row != nullptr && row->isVisible() &&
           view().viewport()->rect().contains(row->geometry());
  }

  ProviderContainer container_;
  BoolNotifier visible_{true};
  std::shared_ptr<LifecycleNotifier> lifecycle_;
  std::shared_ptr<AppInView> inView_;
  std::shared_ptr<BubbleContext> context_;
  bool active_ = true;
  ChatMessages items_;
  std::unique_ptr<QWidget> host_;
  Thread* thread_ = nullptr;
  Subscription watching_;
};

TEST_F(ThreadOverStore, BuildsOnlyTheRowsNearTheViewportAndShowReachesARowFarUp) {
  open(2000);
  const std::string newest = items_.back().key;
  const std::string far = items_[2].key;  // seq 3
  EXPECT_TRUE(inView(newest));
  EXPECT_LT(view().builtKeys().size(), 40u);
  EXPECT_EQ(thread_->row(far), nullptr);

  EXPECT_FALSE(finish(thread_->show("no-such-message")));
  // One in the middle ends centred; one near the oldest end as far as the list goes.
  const std::string middle = items_[1000].key;
  ASSERT_TRUE(finish(thread_->show(middle)));
  const QRect shown = view().widgetOf(middle)->geometry();
  // (Within the room the highlight's outline added to the row.)
  EXPECT_NEAR(shown.center().y(), view().viewport()->height() / 2, 3);
  ASSERT_TRUE(finish(thread_->show(far)));
  EXPECT_TRUE(inView(far));
  EXPECT_EQ(thread_->highlightedKey(), far);
  // The rows at the newest end are gone; the ones around the target were built.
  EXPECT_EQ(thread_->row(newest), nullptr);
  EXPECT_LT(view().builtKeys().size(), 40u);
  // Far from the bottom: the jump button shows, without a count.
  EXPECT_FALSE(thread_->atBottom());
  EXPECT_TRUE(thread_->jumpButton()->isVisible());
  EXPECT_EQ(thread_->jumpButton()->count(), 0);
  // The oldest day row above it.
  ASSERT_TRUE(finish(thread_->show(items_.front().key)));
  auto* day = qobject_cast<DayRow*>(view().widgetOf(view().items().back().key));
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->label(), t(QLocale("en"), "common.today"));

  // The highlight lasts 1200 ms from the last show.
  clock.advance(Thread::kHighlightMs - 1);
  EXPECT_EQ(thread_->highlightedKey(), items_.front().key);
  clock.advance(1);
  EXPECT_EQ(thread_->highlightedKey(), std::nullopt);

  // The jump button brings the newest end back, animated.
  thread_->jumpButton()->click();
  for (int frame = 0; frame < 40; ++frame) {
    clock.advance(ThreadView::kFrameMs);
    test::flushEvents();
  }
  EXPECT_EQ(view().offset(), 0);
  EXPECT_TRUE(inView(newest));
  EXPECT_FALSE(thread_->jumpButton()->isVisible());
}

TEST_F(ThreadOverStore, MarksReadOnlyInFrontAtTheBottomAndInView) {
  open(30, 1, /*active=*/false);
  // A covered page marks nothing.
  EXPECT_TRUE(readsSent().empty());
  active_ = true;
  hand();
  test::flushEvents();
  EXPECT_EQ(readsSent(), (std::vector<std::int64_t>{30}));

  // The window is hidden: nothing until it shows again, then at once.
  visible_.set(false);
  arrive(31);
  EXPECT_EQ(readsSent(), (std::vector<std::int64_t>{30}));
  visible_.set(true);
  test::flushEvents();
  EXPECT_EQ(readsSent(), (std::vector<std::int64_t>{30, 31}));

  // Scrolled up: nothing is read and the button counts what counts as unread.
  scrollTo(Thread::kAtBottomPx + 40);
  ASSERT_FALSE(thread_->atBottom());
  arrive(32);
  EXPECT_EQ(thread_->newCount(), 1);
  EXPECT_EQ(thread_->jumpButton()->count(), 1);
  arrive(33, kMe);
  arrive(34, kThem, "system");
  arrive(35, kThem, "call", "completed");
  EXPECT_EQ(thread_->newCount(), 1);
  arrive(36, kThem, "call", "missed");
  EXPECT_EQ(thread_->newCount(), 2);
  EXPECT_EQ(readsSent(), (std::vector<std::int64_t>{30, 31}));

  // Back within 160 pixels of the newest message: the button goes and the chat is read.
  scrollTo(Thread::kAtBottomPx - 1);
  EXPECT_TRUE(thread_->atBottom());
  EXPECT_FALSE(thread_->jumpButton()->isVisible());
  EXPECT_EQ(readsSent(), (std::vector<std::int64_t>{30, 31, 36}));
}

TEST_F(ThreadOverStore, OnlyPendingMessagesAreNeverMarkedRead) {
  open(0);
  test::await(sync->send(chat(1), Draft{.body = "first words"}));
  ASSERT_TRUE(waitFor([&] { return items_.size() == 1 && items_.front().pending; }));
  test::flushEvents();
  EXPECT_TRUE(readsSent().empty());
  EXPECT_FALSE(thread_->showsEmpty());
}

TEST_F(ThreadOverStore, AsksForOlderHistoryOnceNearTheOldestRowAndNotWhenThereIsNoMore) {
  open(100, 41);
  scrollTo(view().maxOffset() - Thread::kLoadOlderPx - 10);
  EXPECT_TRUE(sentOf("history").empty());
  scrollTo(view().maxOffset() - Thread::kLoadOlderPx + 10);
  ASSERT_TRUE(waitFor([&] { return sentOf("history").size() == 1; }));
  EXPECT_EQ(sentOf("history").front()["beforeSeq"], 41);
  // More scrolling while the page is on its way asks nothing more.
  scrollTo(view().maxOffset());
  scrollTo(view().maxOffset() - 5);
  settle();
  EXPECT_EQ(sentOf("history").size(), 1u);

  // The page arrives, the rows above grow, and what the user looked at stays in place.
  const std::string looked = items_.front().key;
  // (Its lower edge: it now groups with the message above, which takes from the gap above it.)
  const int bottom = view().widgetOf(looked)->geometry().bottom();
  Json page = Json::array();
  for (int seq = 1; seq <= 40; ++seq) page.push_back(message(seq, chat(1), seq));
  serve(test::event(
      "history",
      Json{{"chatId", chat(1)}, {"beforeSeq", 41}, {"messages", page}, {"more", false}}));
  ASSERT_TRUE(waitFor([&] { return items_.size() == 100; }));
  test::flushEvents();
  ASSERT_NE(view().widgetOf(looked), nullptr);
  EXPECT_EQ(view().widgetOf(looked)->geometry().bottom(), bottom);

  // The store says there is no more: nothing is asked.
  scrollTo(view().maxOffset());
  settle();
  EXPECT_EQ(sentOf("history").size(), 1u);
}

TEST_F(ThreadOverStore, SendingWhileScrolledUpJumpsToTheNewestEnd) {
  open(200);
  scrollTo(3000);
  ASSERT_FALSE(thread_->atBottom());
  test::await(sync->send(chat(1), Draft{.body = "back to the present"}));
  ASSERT_TRUE(waitFor([&] { return items_.back().pending; }));
  test::flushEvents();
  EXPECT_EQ(view().offset(), 0);
  EXPECT_TRUE(inView(items_.back().key));
  EXPECT_TRUE(thread_->atBottom());
}

// The rows and list items kept from the last change (arrivals at the newest end, a message
// gone from the middle, the own message sent and stored) are those a thread made anew has.
TEST_F(ThreadOverStore, RowsKeptAcrossChangesAreThoseMadeAnew) {
  open(60);
  const auto sameAsAnew = [&](const char* step) {
    Thread anew(QString::fromStdString(chat(1)), host_.get());
    anew.resize(400, 600);
    anew.set(thread_->input());
    ASSERT_EQ(view().count(), anew.view()->count()) << step;
    for (int i = 0; i < view().count(); ++i) {
      EXPECT_EQ(view().items()[i].key, anew.view()->items()[i].key) << step << " item " << i;
      EXPECT_EQ(view().items()[i].stamp, anew.view()->items()[i].stamp) << step << " item " << i;
    }
    ASSERT_EQ(thread_->rows().size(), anew.rows().size()) << step;
    for (std::size_t r = 0; r < anew.rows().size(); ++r) {
      EXPECT_EQ(thread_->rows()[r].message, anew.rows()[r].message) << step << " row " << r;
      EXPECT_EQ(thread_->rows()[r].day, anew.rows()[r].day) << step << " row " << r;
    }
  };
  arrive(61);
  arrive(62, kMe);
  sameAsAnew("arrivals");
  auto remove = [](SqlConnection& c) {
    c.execute("DELETE FROM messages WHERE seq = 30 AND chat_id = ?1", {chat(1)});
  };
  test::await(openDatabase()->batch("messages", remove));
  ASSERT_TRUE(waitFor([&] { return items_.size() == 61; }));
  test::flushEvents();
  sameAsAnew("a message gone");
  test::await(sync->send(chat(1), Draft{.body = "mine"}));
  ASSERT_TRUE(waitFor([&] { return items_.back().pending; }));
  test::flushEvents();
  sameAsAnew("sent");
}

TEST(ThreadRowsInPlace, ARowThatGrowsByItselfIsMeasuredAgainAndNothingOverlaps) {
  Fonts::load();
  setAppTexts(Texts::load());
  ManualClock clock;
  auto context = std::make_shared<BubbleContext>();
  context->myId = kMe;
  context->clock = &clock;
  std::vector<ChatMessage> items;
  for (int seq = 1; seq <= 6; ++seq) {
    ChatMessage item;
    item.key = "m" + std::to_string(seq);
    item.message.id = item.key;
    item.message.seq = seq;
    item.message.senderId = seq % 2 ? kThem : kMe;
    item.message.kind = {"text"};
    item.message.body = "Message number " + std::to_string(seq);
    item.message.createdAt = clock.nowUtc().toString(Qt::ISODateWithMs).toStdString();
    item.message.translationStatus = {"done"};
    items.push_back(item);
  }
  // The newest one's translation is still coming: 10 s later the retry note shows under it.
  items.back().message.senderId = kThem;
  items.back().message.translationStatus = {"pending"};
  QWidget host;
  auto* thread = new Thread("c1", &host);
  thread->resize(400, 600);
  host.resize(400, 600);
  thread->set({.messages = items, .context = context, .active = true, .hasHistory = true});
  host.show();
  test::flushEvents();
  MessageLine* newest = thread->row("m6");
  ASSERT_NE(newest, nullptr);
  const int before = newest->height();
  clock.advance(10'000);
  test::flushEvents();
  ASSERT_TRUE(newest->stale());
  EXPECT_GT(newest->height(), before);
  EXPECT_EQ(newest->height(), newest->heightForWidth(newest->width()));
  // Still at the newest end, every row below the one before it.
  EXPECT_EQ(newest->geometry().bottom(), thread->view()->viewport()->height() - 1);
  int bottom = newest->geometry().top();
  for (int seq = 5; seq >= 1; --seq) {
    MessageLine* row = thread->row("m" + std::to_string(seq));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->geometry().bottom() + 1, bottom) << seq;
    bottom = row->geometry().top();
  }
}

TEST(ThreadEmpty, ShowsTheEmptyStateOnlyWithoutHistory) {
  setAppTexts(Texts::load());
  const QLocale en("en");
  Thread thread("c1");
  thread.resize(400, 600);
  thread.set({.messages = {},
              .context = nullptr,
              .active = true,
              .hasHistory = false,
              .translationOn = true});
  EXPECT_TRUE(thread.showsEmpty());
  auto* text = thread.findChild<QLabel*>("thread-empty-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), t(en, "chat.emptyText"));
  thread.set({.messages = {},
              .context = nullptr,
              .active = true,
              .hasHistory = false,
              .translationOn = false});
  EXPECT_EQ(text->text(), t(en, "chat.emptyPlain"));
  // Messages on the service that the store has not given yet: an empty list, no text.
  thread.set({.messages = {},
              .context = nullptr,
              .active = true,
              .hasHistory = true,
              .translationOn = false});
  EXPECT_FALSE(thread.showsEmpty());
}

}  // namespace
}  // namespace mirelvoss
