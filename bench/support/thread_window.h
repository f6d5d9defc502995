#pragma once
// A chat's thread over a store on disk (no socket), in a window of 420 by 720, for the thread
// benchmarks: the store is filled once, then a thread of one chat is opened until its first
// frame is painted, moved one frame at a time, and closed again.
//
//   bench::ThreadWindow window([](SqlConnection& c) { bench::insertMessage(c, m, chat, 1); });
//   window.open(chat);              // until its first frame with the messages is painted
//   window.frame(120);              // the list moves to that offset and paints
//   window.store([&](SqlConnection& c) { bench::insertMessage(c, m, chat, 201); });
//   window.close();

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>

#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync_rows.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/common/in_view.h"
#include "base/provider_scope.h"
#include "bench/support/event_loop.h"

namespace mirelvoss::bench {

inline const std::string kMe = "00000000-0000-4000-8000-000000000001";
inline const std::string kThem = "00000000-0000-4000-8000-000000000002";
inline constexpr int kThreadWidth = 420;
inline constexpr int kThreadHeight = 720;

// A server id: the prefix's eight digits, then n.
inline std::string uuid(const char* prefix, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}

// A stored message of the chat, as the sync engine writes it.
inline void insertMessage(SqlConnection& c, const Json& m, const std::string& chatId, int seq) {
  Json stored = m;
  stored["chatId"] = chatId;
  stored["seq"] = seq;
  stored["rev"] = seq;
  syncrows::storeMessage(c, syncrows::messageToStore(stored, std::nullopt), false, false);
}

class ThreadWindow {
 public:
  // fill runs after the store's start, whose trim would keep 200 of each chat.
  explicit ThreadWindow(std::function<void(SqlConnection&)> fill) {
    database_ = AppDatabase::app(dir_.path());
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, nullptr);
    wait(sync_->start());
    wait(database_->batch(SqlTables("messages"), fill));
    context_->myId = kMe;
    context_->name = "Ana";
    container_.overrideWithValue(messagesRepoProvider, std::make_shared<MessagesRepo>(sync_));
    container_.overrideWithValue(storeClockProvider, static_cast<Clock*>(&SystemClock::instance()));
    container_.overrideWithValue(appInViewProvider, std::shared_ptr<AppInView>());
    window_ = std::make_unique<QWidget>();
    ProviderScope::attach(window_.get(), &container_);
    window_->resize(kThreadWidth, kThreadHeight);
    window_->show();
    QCoreApplication::processEvents();
  }
  ~ThreadWindow() {
    close();
    window_.reset();
    wait(sync_->close());
    wait(database_->close());
  }

  // A new thread of the chat, until its first frame with the messages is painted.
  void open(const std::string& chatId, bool translationOn = false) {
    makeThread(chatId);
    watch_ = sync_->watch(chatId, [this, translationOn](ChatMessages items) {
      thread_->set({.messages = std::move(items),
                    .context = context_,
                    .active = true,
                    .hasHistory = true,
                    .translationOn = translationOn});
      shown_ = true;
    });
    waitShown();
  }
  void close() {
    watch_ = {};
    delete thread_;
    thread_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Thread& thread() { return *thread_; }
  ProviderContainer& container() { return container_; }
  // Writes to the store as the sync engine does; the open thread's watch hears of it.
  void store(std::function<void(SqlConnection&)> write) {
    wait(database_->batch(SqlTables("messages"), write));
  }
  // One frame: the list moves to the offset and paints.
  void frame(int offset) {
    thread_->view()->jumpTo(offset);
    // What the move posted (new rows asking to be measured) runs before the paint.
    QCoreApplication::sendPostedEvents();
    window_->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 protected:
  void makeThread(const std::string& chatId) {
    thread_ = new Thread(QString::fromStdString(chatId), window_.get());
    thread_->setGeometry(0, 0, kThreadWidth, kThreadHeight);
    thread_->show();
    shown_ = false;
  }
  // The messages given to the thread as the chat page gives them: with the context of the
  // messages they reply to, active, with history and translations on.
  void showAsPage(ChatMessages items) {
    auto context = std::make_shared<BubbleContext>(*context_);
    context->byId = messagesById(items);
    thread_->set({.messages = std::move(items),
                  .context = std::move(context),
                  .active = true,
                  .hasHistory = true,
                  .translationOn = true});
  }
  // Until the thread has had its items, then its first frame.
  void waitShown() {
    while (!shown_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window_->repaint();
  }

  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSync> sync_;
  std::shared_ptr<BubbleContext> context_ = std::make_shared<BubbleContext>();
  ProviderContainer container_;
  std::unique_ptr<QWidget> window_;
  Thread* thread_ = nullptr;
  bool shown_ = false;
  Subscription watch_;
};

}  // namespace mirelvoss::bench
