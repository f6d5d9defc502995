#pragma once
// The screens' two ways into the store: MessagesRepo, the face of the sync engine, and
// ChatsRepo, the chat list fetched over HTTPS into the table chats and watched in the service's
// order. Both exist while there is an engine (a socket and a signed-in user), with the engine's
// own providers.
//
//   auto sync = container.read(chatSyncProvider);          // null while there is no socket or user
//   auto messages = container.read(messagesRepoProvider);  // null likewise
//   std::string clientId = co_await messages->send(chatId, draft);
//   auto chats = container.read(chatsRepoProvider);
//   Subscription s = chats->watch([](ChatList list) { ... });
//   co_await chats->refresh();                              // throws when the fetch failed

#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/core/sync/sync.h"
#include "app/gen/api.h"
#include "base/async.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

class Api;

// One forwarding operation per engine operation, results unchanged.
class MessagesRepo {
 public:
  explicit MessagesRepo(std::shared_ptr<ChatSync> sync) : sync_(std::move(sync)) {}

  const std::shared_ptr<ChatSync>& sync() const { return sync_; }

  QCoro::Task<std::string> send(std::string chatId, Draft draft) {
    return sync_->send(std::move(chatId), std::move(draft));
  }
  QCoro::Task<std::string> sendMedia(std::string chatId, MediaDraft draft) {
    return sync_->sendMedia(std::move(chatId), std::move(draft));
  }
  QCoro::Task<std::string> sendVoice(std::string chatId, VoiceDraft draft) {
    return sync_->sendVoice(std::move(chatId), std::move(draft));
  }
  QCoro::Task<bool> edit(std::string id, std::string body) {
    return sync_->edit(std::move(id), std::move(body));
  }
  QCoro::Task<bool> react(std::string id, std::string emoji) {
    return sync_->react(std::move(id), std::move(emoji));
  }
  QCoro::Task<bool> deleteMessage(ChatMessage item, bool both) {
    return sync_->deleteMessage(std::move(item), both);
  }
  QCoro::Task<bool> cancel(std::string clientId) { return sync_->cancel(std::move(clientId)); }
  QCoro::Task<void> markRead(std::string chatId, std::int64_t seq) {
    return sync_->markRead(std::move(chatId), seq);
  }
  void typing(const std::string& chatId) { sync_->typing(chatId); }
  bool unclear(const std::string& id) { return sync_->unclear(id); }
  bool retranslate(const std::string& id) { return sync_->retranslate(id); }
  bool retryTranslation(const std::string& id) { return sync_->retryTranslation(id); }

  Subscription watch(std::string chatId, ChatSync::ThreadListener onThread,
                     ChatSync::ErrorListener onError = {}) {
    return sync_->watch(std::move(chatId), std::move(onThread), std::move(onError));
  }
  Subscription watchOverview(ChatSync::OverviewListener onOverview,
                             ChatSync::ErrorListener onError = {}) {
    return sync_->watchOverview(std::move(onOverview), std::move(onError));
  }
  QCoro::Task<bool> warm(std::string chatId) { return sync_->warm(std::move(chatId)); }
  QCoro::Task<bool> readAhead(std::string chatId) { return sync_->readAhead(std::move(chatId)); }
  std::optional<ChatMessages> lastThread(const std::string& chatId) const {
    return sync_->lastThread(chatId);
  }
  HistoryState history(const std::string& chatId) const { return sync_->history(chatId); }
  QCoro::Task<bool> loadOlder(std::string chatId) { return sync_->loadOlder(std::move(chatId)); }
  QCoro::Task<bool> loadUntil(std::string chatId, std::int64_t seq, SharedFuture<void> stop) {
    return sync_->loadUntil(std::move(chatId), seq, std::move(stop));
  }
  void reread() { sync_->reread(); }
  std::optional<UploadView> upload(const std::string& clientId) const {
    return sync_->upload(clientId);
  }
  Subscription watchUpload(const std::string& clientId,
                           std::function<void(const std::optional<UploadView>&)> onView) {
    return sync_->watchUpload(clientId, std::move(onView));
  }

 private:
  std::shared_ptr<ChatSync> sync_;
};

// Equal when they read the same on the wire, field by field.
bool operator==(const ChatSummary& a, const ChatSummary& b);

// The chat list in the service's order. Copies share the list and its chats: handing the list
// to each of its readers costs a reference count, and a list read again after one chat
// changed shares every other chat with the list before, so comparing the two looks at one.
class ChatList {
 public:
  using Entry = std::shared_ptr<const ChatSummary>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ChatSummary;
    using difference_type = std::ptrdiff_t;
    using pointer = const ChatSummary*;
    using reference = const ChatSummary&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Entry>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    std::vector<Entry>::const_iterator at_;
  };

  ChatList() = default;
  ChatList(std::initializer_list<ChatSummary> chats);
  explicit ChatList(std::vector<Entry> chats);

  std::size_t size() const { return entries().size(); }
  bool empty() const { return entries().empty(); }
  const ChatSummary& operator[](std::size_t index) const { return *entries()[index]; }
  const ChatSummary& front() const { return *entries().front(); }
  const ChatSummary& back() const { return *entries().back(); }
  const_iterator begin() const { return const_iterator(entries().begin()); }
  const_iterator end() const { return const_iterator(entries().end()); }

  // The chats as shared: a reader that keeps one can tell the same chat by its address.
  const std::vector<Entry>& entries() const;

  // At the end; copies the list (not its chats) when it is shared.
  void push_back(ChatSummary chat);

  // The same chats in the same order.
  friend bool operator==(const ChatList& a, const ChatList& b);

 private:
  std::shared_ptr<std::vector<Entry>> entries_;
};

// The chat list: fetched from "/api/chats" into the table chats whenever the socket opens and
// whenever an event may have changed it, and watched in the order the service gave. At most one
// fetch runs at a time; asking during one leads to one more after it. A fetch writes only the
// rows that differ from the stored ones, so a list that did not change announces nothing, and
// a chat that moved up is the only row written. The answer is written once the store has
// stored what the socket delivered before it (caughtUp): the chat list has then shown the new
// message, moved up with it (shownOrder, app/features/chats), and the fetched list only
// confirms that order, never moves a row ahead of its message.
class ChatsRepo : public QObject, public std::enable_shared_from_this<ChatsRepo> {
  Q_OBJECT

 public:
  using ChatsListener = std::function<void(ChatList)>;
  using ErrorListener = std::function<void(std::exception_ptr)>;

  // ready: the engine's start; every read and fetch waits for it. socket may be null (no
  // refreshes from events then). caughtUp, when given, completes once the engine has stored
  // what the socket delivered so far (ChatSync::caughtUp).
  using CaughtUp = std::function<SharedFuture<void>()>;
  ChatsRepo(std::shared_ptr<Api> api, std::shared_ptr<AppDatabase> database,
            SharedFuture<void> ready, std::shared_ptr<ChatSocket> socket, CaughtUp caughtUp = {});
  ~ChatsRepo() override;

  // Follows the socket's events and states and fetches when it is open. Once, by the provider;
  // fails with the engine's start when that failed.
  SharedFuture<void> start();
  // Fetches now, or joins the fetch under way. Fails when the fetch failed (ApiException, or
  // the table could not be written); the stored list then stays as it was.
  SharedFuture<void> refresh();
  // The stored list after the start and after every change of the table. A stored chat that
  // does not parse is left out (logged once per id).
  Subscription watch(ChatsListener onChats, ErrorListener onError = {});
  // Stops the refreshes; a fetch still waiting for its answer writes nothing. Memoised.
  SharedFuture<void> close();
  bool isClosed() const { return closed_; }

  // Whether a received event may have changed the chat list.
  static bool changesTheList(const ServerEvent& event);

 private:
  QCoro::Task<void> startNow();
  QCoro::Task<void> run();
  QCoro::Task<void> fetch();
  // A chat of the answer as the row it is stored as, and whether the last write that
  // succeeded stored this very text for it.
  struct ListedChat {
    std::string id;
    std::string json;
    bool written = false;
  };
  // Each chat of the answer (its items as texts) in the answer's order. Throws
  // json::FormatError when the answer is not the chat list.
  using ChatRows = std::vector<ListedChat>;
  ChatRows rowsOf(const Json& answer, const std::vector<std::string_view>& items);
  QCoro::Task<void> closeNow();

  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<Api> api_;
  std::shared_ptr<ChatSocket> socket_;
  SharedFuture<void> ready_;
  CaughtUp caughtUp_;
  std::vector<Subscription> subscriptions_;
  std::set<std::string> badChats_;
  // The chats of the last answer that was read, by their text as the service sent it: each
  // with its id, the JSON text stored for it, and whether that text is known to be stored.
  struct Fetched {
    std::string id;
    std::string json;
    bool written = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  using FetchedChats = std::unordered_map<std::string, Fetched, TextHash, std::equal_to<>>;
  FetchedChats fetched_;
  Once<void> starting_;
  SharedFuture<void> running_;
  bool again_ = false;
  bool closed_ = false;
  Once<void> closing_;
  SharedFuture<void> writing_;
};

// The store clock: the created time of outbox rows, typing intervals, the answer windows, the
// live state's timers.
extern const Provider<Clock*> storeClockProvider;

// One engine per signed-in user and socket: rebuilt when either changes (a session change
// that keeps the user keeps the engine), started when made and closed when disposed.
extern const Provider<std::shared_ptr<ChatSync>> chatSyncProvider;

// The engine's face; null while there is no engine. The engine's provider closes the engine.
extern const Provider<std::shared_ptr<MessagesRepo>> messagesRepoProvider;

// The chat list of the engine's database; null while there is no engine. A new engine brings
// a new one; started when made and closed when disposed.
extern const Provider<std::shared_ptr<ChatsRepo>> chatsRepoProvider;

}  // namespace mirelvoss
