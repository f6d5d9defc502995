#include "app/features/chats/chats_state.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/format.h"
#include "app/features/shell/routes.h"
#include "base/router/location.h"

namespace mirelvoss {

namespace {

std::optional<QString> readyAccountOf(const std::shared_ptr<SessionController>& session) {
  if (!session) return std::nullopt;
  const SessionState* state = session->value().value();
  if (!state || !state->isReady() || !state->me()) return std::nullopt;
  return QString::fromStdString(state->me()->id);
}

ProviderOptions disposedWithoutReaders() {
  ProviderOptions options;
  options.autoDispose = true;
  return options;
}

// The engine when it is the account's; a store of the previous account is never read.
const Family<std::shared_ptr<ChatSync>, QString> syncOfProvider(
    "syncOf",
    [](ProviderRef<std::shared_ptr<ChatSync>> ref,
       const QString& account) -> std::shared_ptr<ChatSync> {
      std::shared_ptr<ChatSync> sync = ref.watch(chatSyncProvider);
      if (!sync || QString::fromStdString(sync->accountId()) != account) return nullptr;
      return sync;
    },
    disposedWithoutReaders());

// The account's chat list as ChatsRepo::watch gives it; loading for good without its store.
const Family<AsyncValue<ChatList>, QString> chatListOfProvider(
    "chatListOf",
    [](ProviderRef<AsyncValue<ChatList>> ref, const QString& account) {
      std::shared_ptr<ChatSync> sync = ref.watch(syncOfProvider(account));
      std::shared_ptr<ChatsRepo> chats = ref.watch(chatsRepoProvider);
      if (!sync || !chats) return AsyncValue<ChatList>::loading();
      SelfHandle<AsyncValue<ChatList>> self = ref.self();
      auto last = std::make_shared<std::optional<ChatList>>();
      ref.keep(chats->watch(
          [self, last](ChatList list) {
            *last = list;
            self.set(AsyncValue<ChatList>::data(std::move(list)));
          },
          [self, last](std::exception_ptr error) {
            self.set(AsyncValue<ChatList>::failure(error, *last));
          }));
      return AsyncValue<ChatList>::loading();
    },
    disposedWithoutReaders());

// The account's overviews as MessagesRepo::watchOverview gives them; loading for good without
// its store.
const Family<AsyncValue<ChatOverviews>, QString> overviewOfProvider(
    "overviewOf",
    [](ProviderRef<AsyncValue<ChatOverviews>> ref, const QString& account) {
      std::shared_ptr<ChatSync> sync = ref.watch(syncOfProvider(account));
      std::shared_ptr<MessagesRepo> messages = ref.watch(messagesRepoProvider);
      if (!sync || !messages) return AsyncValue<ChatOverviews>::loading();
      SelfHandle<AsyncValue<ChatOverviews>> self = ref.self();
      auto last = std::make_shared<std::optional<ChatOverviews>>();
      ref.keep(messages->watchOverview(
          [self, last](const ChatOverviews& overviews) {
            last->reset();
            last->emplace(overviews);
            self.set(AsyncValue<ChatOverviews>::data(overviews));
          },
          [self, last](std::exception_ptr error) {
            self.set(AsyncValue<ChatOverviews>::failure(error, *last));
          }));
      return AsyncValue<ChatOverviews>::loading();
    },
    disposedWithoutReaders());

}  // namespace

bool operator==(const ChatMessage& a, const ChatMessage& b) {
  return a.key == b.key && a.pending == b.pending && a.failed == b.failed && a.file == b.file &&
         a.message.toJson() == b.message.toJson();
}

const Provider<std::optional<QString>> chatAccountProvider("chatAccount", [](Ref ref) {
  return ref.watch(sessionProvider.select(readyAccountOf));
});

const Provider<AsyncValue<ChatList>> chatListProvider("chatList", [](Ref ref) {
  const std::optional<QString> account = ref.watch(chatAccountProvider);
  if (!account) return AsyncValue<ChatList>::data({});
  return ref.watch(chatListOfProvider(*account));
});

const Provider<AsyncValue<ChatOverviews>> chatOverviewProvider("chatOverview", [](Ref ref) {
  const std::optional<QString> account = ref.watch(chatAccountProvider);
  if (!account) return AsyncValue<ChatOverviews>::data({});
  return ref.watch(overviewOfProvider(*account));
});

const Family<std::optional<ChatSummary>, QString> chatSummaryProvider(
    "chatSummary",
    [](ProviderRef<std::optional<ChatSummary>> ref,
       const QString& chatId) -> std::optional<ChatSummary> {
      const AsyncValue<ChatList> list = ref.watch(chatListProvider);
      if (!list.value()) return std::nullopt;
      const std::string id = chatId.toStdString();
      for (const ChatSummary& summary : *list.value()) {
        if (summary.id == id) return summary;
      }
      return std::nullopt;
    });

const Family<AsyncValue<std::optional<ChatProfileDto>>, QString> chatProfileProvider(
    "chatProfile",
    [](ProviderRef<AsyncValue<std::optional<ChatProfileDto>>> ref, const QString& chatId) {
      const std::optional<QString> account = ref.watch(chatAccountProvider);
      if (!account) return AsyncValue<std::optional<ChatProfileDto>>::data(std::nullopt);
      return ref.watch(chatProfileReadProvider(ChatKey{*account, chatId}));
    },
    disposedWithoutReaders());

const FutureFamily<std::optional<ChatProfileDto>, ChatKey> chatProfileReadProvider(
    "chatProfileRead", [](Ref ref, ChatKey key) -> QCoro::Task<std::optional<ChatProfileDto>> {
      auto api = ref.watch(apiProvider);
      // The id comes from a location: it goes into the request path only as one segment.
      if (!isUsableId(key.second)) co_return std::nullopt;
      try {
        co_return co_await api->get<ChatProfileDto>(
            QStringLiteral("/api/chats/") + encodePathComponent(key.second),
            readRecord<ChatProfileDto>);
      } catch (const ApiException&) {
        co_return std::nullopt;
      }
    });

const Family<AsyncValue<ChatMessages>, QString> threadProvider(
    "thread",
    [](ProviderRef<AsyncValue<ChatMessages>> ref, const QString& chatId) {
      using Thread = AsyncValue<ChatMessages>;
      std::shared_ptr<MessagesRepo> messages = ref.watch(messagesRepoProvider);
      if (!messages) return Thread::loading();
      SelfHandle<Thread> self = ref.self();
      ref.keep(messages->watch(
          chatId.toStdString(),
          [self](ChatMessages items) { self.set(Thread::data(std::move(items))); },
          // The messages shown stay with the error. They are read from the value in place:
          // a copy kept aside for a failure would be a second thread held in memory.
          [self, ref, chatId](std::exception_ptr error) {
            if (!self.isCurrent()) return;
            Thread shown = ref.read(threadProvider(chatId));
            std::optional<ChatMessages> kept;
            if (shown.hasValue()) kept = std::move(shown).takeValue();
            self.set(Thread::failure(error, std::move(kept)));
          }));
      return Thread::loading();
    },
    // A chat no screen shows lets go of its watch and decoded items, and the store trims it.
    disposedWithoutReaders());

int unreadOf(const ChatSummary& summary, const ChatOverview* overview) {
  return unreadCount(
      summary.lastSeq, overview ? overview->readSeq : 0, summary.readSeq,
      overview ? std::span<const TheirMessage>(overview->theirs) : std::span<const TheirMessage>(),
      summary.unread);
}

ChatList shownOrder(const ChatList& list, const ChatOverviews* overviews) {
  if (!overviews) return list;
  struct Risen {
    QDateTime at;
    std::size_t index = 0;
  };
  std::vector<Risen> risen;
  const std::vector<ChatList::Entry>& entries = list.entries();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const ChatSummary& summary = *entries[index];
    const ChatOverview* overview = overviews->get(summary.id);
    if (!overview || !overview->last) continue;
    const ChatMessage& last = *overview->last;
    // A message that failed to go out is not news to anyone: its chat stays where it is.
    const bool news = last.pending ? !last.failed : last.message.seq > summary.lastSeq;
    if (news) risen.push_back({parseTime(last.message.createdAt), index});
  }
  if (risen.empty()) return list;
  std::stable_sort(risen.begin(), risen.end(),
                   [](const Risen& a, const Risen& b) { return a.at > b.at; });
  std::vector<ChatList::Entry> order;
  order.reserve(entries.size());
  std::vector<bool> moved(entries.size(), false);
  for (const Risen& chat : risen) {
    order.push_back(entries[chat.index]);
    moved[chat.index] = true;
  }
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (!moved[index]) order.push_back(entries[index]);
  }
  return ChatList(std::move(order));
}

const Provider<bool> anyUnreadProvider("anyUnread", [](Ref ref) {
  const AsyncValue<ChatList> list = ref.watch(chatListProvider);
  const AsyncValue<ChatOverviews> overviews = ref.watch(chatOverviewProvider);
  if (!list.value()) return false;
  for (const ChatSummary& summary : *list.value()) {
    const ChatOverview* overview = overviews.value() ? overviews.value()->get(summary.id) : nullptr;
    if (unreadOf(summary, overview) > 0) return true;
  }
  return false;
});

}  // namespace mirelvoss
