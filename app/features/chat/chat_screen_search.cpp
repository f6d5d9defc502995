// The chat page's search: opening and closing it, and bringing each new current hit into view,
// loading older history down to it when the store does not hold it yet.
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/chat/search/chat_search.h"
#include "app/features/chat/search/chat_search_bar.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/toast.h"
#include "base/async.h"

namespace mirelvoss {
namespace {

// A hit loaded into the store reaches the thread a little later: tried this often, this far
// apart.
constexpr int kShowTries = 20;
constexpr std::int64_t kShowRetryMs = 50;

void logJumpFailure(const QString& error) {
  appLog(logarea::kScreen, "search jump failed: " + error);
}

}  // namespace

ChatSearch* ChatScreen::search() const {
  return search_;
}

ChatSearchBar* ChatScreen::searchBar() const {
  return searchBar_;
}

void ChatScreen::openSearch() {
  if (search_ || !container_) return;
  search_ = new ChatSearch(searchFetchOf(container_->read(apiProvider)), id_,
                           SystemClock::instance(), this);
  connect(search_, &ChatSearch::changed, this, &ChatScreen::onSearch);
  searchBar_ = new ChatSearchBar(search_, [this] { closeSearch(); });
  column_->insertWidget(column_->indexOf(thread_), searchBar_);
}

void ChatScreen::closeSearch() {
  if (!search_) return;
  cancelJump();
  ChatSearch* search = search_;
  search_ = nullptr;
  search->close();
  search->deleteLater();
  // Called from the bar's own button: it goes once that click is over.
  if (searchBar_) {
    searchBar_->hide();
    searchBar_->deleteLater();
    searchBar_ = nullptr;
  }
  composer_->focusField();
}

void ChatScreen::onSearch() {
  if (!search_) return;
  const std::optional<SearchHit> hit = search_->current();
  if (!hit || search_->jumpSerial() == jumpSerial_) return;
  jumpSerial_ = search_->jumpSerial();
  detached(showHit(search_, *hit), logJumpFailure);
}

void ChatScreen::cancelJump() {
  if (jumpCancel_) {
    Completer<void> cancel = *jumpCancel_;
    jumpCancel_.reset();
    cancel.complete();
  }
  if (search_) search_->setJumping(false);
}

QCoro::Task<void> ChatScreen::showHit(QPointer<ChatSearch> search, SearchHit hit) {
  cancelJump();
  QPointer<ChatScreen> self(this);
  // Tasks named outside the co_await: g++ 12 destroys temporaries there twice.
  QCoro::Task<bool> first = showId(hit.id);
  if (co_await first) co_return;
  if (!self || !container_) co_return;
  std::shared_ptr<MessagesRepo> repo = container_->read(messagesRepoProvider);
  if (!repo) co_return;
  Completer<void> cancel;
  jumpCancel_ = cancel;
  if (search) search->setJumping(true);
  QCoro::Task<bool> loading = repo->loadUntil(id_.toStdString(), hit.seq, cancel.future());
  const bool reached = co_await loading;
  // Cancelled by a newer hit, the search's end or the page's: nothing more to say.
  if (cancel.isCompleted() || !self) co_return;
  jumpCancel_.reset();
  if (search) search->setJumping(false);
  if (!reached) {
    toast(this, t(locale(), "search.gone"));
    co_return;
  }
  for (int i = 0; i < kShowTries; ++i) {
    QCoro::Task<bool> again = showId(hit.id);
    if (co_await again) co_return;
    if (!self) co_return;
    co_await SystemClock::instance().delay(kShowRetryMs);
    if (!self) co_return;
  }
}

QCoro::Task<bool> ChatScreen::showId(std::string id) {
  if (!container_) co_return false;
  const AsyncValue<ChatMessages> items = container_->read(threadProvider(id_));
  std::optional<std::string> key;
  if (items.value()) {
    for (const ChatMessage& m : *items.value()) {
      if (!m.pending && m.message.id == id) {
        key = m.key;
        break;
      }
    }
  }
  if (!key) co_return false;
  QPointer<Thread> thread(thread_);
  QCoro::Task<bool> showing = thread->show(*key);
  co_return co_await showing;
}

}  // namespace mirelvoss
