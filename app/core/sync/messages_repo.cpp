#include "app/core/sync/messages_repo.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <QPointer>

#include "app/core/db/providers.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/sync/ready_watch.h"
#include "app/gen/cache_safe.h"
#include "app/gen/json_text.h"
#include "base/async.h"
#include "base/strict_json.h"

namespace mirelvoss {

namespace {

// The id of the signed-in user: of a Ready state, also while it reloads or after a failed
// reload kept the last one; else none.
std::optional<std::string> signedInUser(const std::shared_ptr<SessionController>& session) {
  if (!session) return std::nullopt;
  const SessionState* state = session->value().value();
  if (!state || !state->isReady() || !state->me()) return std::nullopt;
  return state->me()->id;
}

}  // namespace

// Field by field, every field of the records: the list compares each of its chats whenever it
// is read again.
bool operator==(const ChatSummary& a, const ChatSummary& b) {
  auto nickname = [](const std::optional<Nullable<std::string>>& n) {
    return n ? std::optional<std::optional<std::string>>(n->value) : std::nullopt;
  };
  auto avatar = [](const std::optional<AvatarDto>& p) {
    return p ? std::optional(std::tie(p->mediaId, p->url, p->thumbUrl, p->expiresAt))
             : std::nullopt;
  };
  auto other = [&](const std::optional<ChatSummaryOther>& o) {
    return o ? std::optional(std::tuple(std::tie(o->id, o->username, o->displayName),
                                        avatar(o->avatar), nickname(o->nickname)))
             : std::nullopt;
  };
  return std::tie(a.id, a.lastSeq, a.lastAt, a.unread, a.readSeq, a.blocked) ==
             std::tie(b.id, b.lastSeq, b.lastAt, b.unread, b.readSeq, b.blocked) &&
         nickname(a.myNickname) == nickname(b.myNickname) && other(a.other) == other(b.other);
}

// ---- the chat list's value ----

ChatList::ChatList(std::initializer_list<ChatSummary> chats) {
  for (const ChatSummary& chat : chats) push_back(chat);
}

ChatList::ChatList(std::vector<Entry> chats)
    : entries_(std::make_shared<std::vector<Entry>>(std::move(chats))) {}

const std::vector<ChatList::Entry>& ChatList::entries() const {
  static const std::vector<Entry> kNone;
  return entries_ ? *entries_ : kNone;
}

void ChatList::push_back(ChatSummary chat) {
  if (!entries_) {
    entries_ = std::make_shared<std::vector<Entry>>();
  } else if (entries_.use_count() > 1) {
    entries_ = std::make_shared<std::vector<Entry>>(*entries_);
  }
  entries_->push_back(std::make_shared<const ChatSummary>(std::move(chat)));
}

bool operator==(const ChatList& a, const ChatList& b) {
  if (a.entries_ == b.entries_) return true;
  return std::equal(a.entries().begin(), a.entries().end(), b.entries().begin(),
                    b.entries().end(), [](const ChatList::Entry& x, const ChatList::Entry& y) {
                      return x == y || *x == *y;
                    });
}

// ---- the chat list ----

ChatsRepo::ChatsRepo(std::shared_ptr<Api> api, std::shared_ptr<AppDatabase> database,
                     SharedFuture<void> ready, std::shared_ptr<ChatSocket> socket,
                     CaughtUp caughtUp)
    : database_(std::move(database)),
      api_(std::move(api)),
      socket_(std::move(socket)),
      ready_(ready.isValid() ? std::move(ready) : SharedFuture<void>::ready()),
      caughtUp_(std::move(caughtUp)) {}

ChatsRepo::~ChatsRepo() = default;

bool ChatsRepo::changesTheList(const ServerEvent& event) {
  if (const auto* refused = event.as<ServerMessageRefused>()) {
    return refused->reason && *refused->reason == "blocked";
  }
  return event.is<ServerPersonChanged>() || event.is<ServerChatNickname>() ||
         event.is<ServerChatBackground>() || event.is<ServerChatReadMine>() ||
         event.is<ServerMessageNew>() || event.is<ServerMessageUpdated>() ||
         event.is<ServerMessageRemoved>() || event.is<ServerMessageAck>();
}

SharedFuture<void> ChatsRepo::start() {
  return starting_.run([this] { return startNow(); });
}

QCoro::Task<void> ChatsRepo::startNow() {
  auto self = shared_from_this();
  co_await ready_;
  if (closed_ || !socket_) co_return;
  subscriptions_.push_back(socket_->listenEvents(this, [this](const ServerEvent& event) {
    if (changesTheList(event)) refresh();
  }));
  subscriptions_.push_back(socket_->listenStates(this, [this](const SocketState& state) {
    if (isOpen(state)) refresh();
  }));
  if (socket_->isOpen()) refresh();
}

SharedFuture<void> ChatsRepo::refresh() {
  if (running_.isValid() && !running_.isFinished()) {
    again_ = true;
    return running_;
  }
  again_ = false;
  running_ = share(run());
  return running_;
}

QCoro::Task<void> ChatsRepo::run() {
  auto self = shared_from_this();
  co_await ready_;
  if (closed_) co_return;
  // However many refreshes were asked for during a fetch, one more follows it; the outcome is
  // that of the last fetch.
  std::exception_ptr failure;
  do {
    again_ = false;
    failure = nullptr;
    try {
      co_await fetch();
    } catch (...) {
      failure = std::current_exception();
    }
  } while (again_ && !closed_);
  if (failure) std::rethrow_exception(failure);
}

ChatsRepo::ChatRows ChatsRepo::rowsOf(const Json& answer,
                                      const std::vector<std::string_view>& items) {
  // The answer is read as the chat-list record to check its shape. A chat sent again exactly
  // as the last answer had it was checked and encoded then: only the chats that changed are
  // decoded and read.
  const Json* chats = answer.is_object() ? &json::field(answer, "chats") : nullptr;
  if (!chats || !chats->is_array() || chats->size() != items.size()) {
    ChatsResponse::fromJson(answer);  // names what is wrong
    json::failExpected("ChatsResponse.chats", "a list", chats ? *chats : answer);
  }
  FetchedChats next;
  next.reserve(items.size());
  ChatRows rows;
  rows.reserve(items.size());
  for (std::string_view text : items) {
    if (auto was = fetched_.find(text); was != fetched_.end()) {
      rows.push_back({was->second.id, was->second.json, was->second.written});
      next.insert(fetched_.extract(was));
      continue;
    }
    if (auto again = next.find(text); again != next.end()) {
      rows.push_back({again->second.id, again->second.json, false});
      continue;
    }
    Json chat = decodeJson(text);
    try {
      ChatSummary::fromJson(chat);
    } catch (const json::FormatError&) {
      // Names the chat and what is wrong with it.
      Json whole = answer;
      Json& list = whole["chats"];
      for (std::size_t i = 0; i < items.size(); ++i) list[i] = decodeJson(items[i]);
      ChatsResponse::fromJson(whole);
      throw;
    }
    Fetched read{chat["id"].get<std::string>(), encodeJson(chatSafe(chat))};
    rows.push_back({read.id, read.json, false});
    next.emplace(std::string(text), std::move(read));
  }
  fetched_ = std::move(next);
  return rows;
}

QCoro::Task<void> ChatsRepo::fetch() {
  ChatRows rows;
  try {
    const QString path = QStringLiteral("/api/chats");
    const ListReader<ChatRows> read = [this](const Json& answer,
                                             const std::vector<std::string_view>& items) {
      return rowsOf(answer, items);
    };
    rows = co_await api_->getList<ChatRows>(path, "chats", read);
  } catch (const ApiException& error) {
    appLog(logarea::kStore, QStringLiteral("the chat list was not read (%1)").arg(error.error()));
    // The stored list stays; whoever waits for the refresh learns that it failed.
    throw;
  }
  if (closed_) co_return;
  // The messages that asked for this fetch are stored first: the list shows each one with
  // its chat moved up, and this answer then moves no row ahead of its message.
  if (caughtUp_) {
    try {
      co_await caughtUp_();
    } catch (...) {
      // The engine closed or failed: the list is written all the same.
    }
    if (closed_) co_return;
  }

  // Only the rows that differ are written: a list that did not change writes nothing. The
  // longest run of chats at the end of the new order whose stored positions already rise
  // keeps them, and the chats before it take the positions just above it: a chat that moved
  // to the top is the one row written. Without such a run every chat takes its index. This
  // repository is the only writer of the stored chats' texts (the store's clearing deletes
  // them all): a chat whose text the last successful write stored is not read back to be
  // compared.
  auto rewrite = [rows = std::move(rows)](SqlConnection& c) {
    std::unordered_map<std::string, std::int64_t> stored;
    for (const SqlRow& row : c.select("SELECT id, position FROM chats")) {
      stored.try_emplace(row.text(0), row.integer(1));
    }
    std::size_t kept = rows.size();
    while (kept > 0) {
      auto here = stored.find(rows[kept - 1].id);
      if (here == stored.end()) break;
      if (kept < rows.size() && here->second >= stored.at(rows[kept].id)) break;
      --kept;
    }
    // A chat listed twice (its later form is stored) takes its index like every other.
    std::unordered_set<std::string_view> ids;
    for (const ListedChat& chat : rows) ids.insert(chat.id);
    if (ids.size() != rows.size()) kept = rows.size();
    const std::int64_t first = kept < rows.size() ? stored.at(rows[kept].id) : 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
      const ListedChat& chat = rows[index];
      auto was = stored.find(chat.id);
      const std::int64_t position =
          kept < rows.size()
              ? (index >= kept ? was->second : first - static_cast<std::int64_t>(kept - index))
              : static_cast<std::int64_t>(index);
      bool same = was != stored.end() && was->second == position;
      if (same && !chat.written) {
        const SqlRows text = c.select("SELECT json FROM chats WHERE id = ?1", {chat.id});
        same = !text.empty() && text.front().text(0) == chat.json;
      }
      if (was != stored.end()) stored.erase(was);
      if (same) continue;
      c.execute(
          "INSERT INTO chats (id, position, json) VALUES (?1, ?2, ?3) ON CONFLICT (id) DO "
          "UPDATE SET position = excluded.position, json = excluded.json",
          {chat.id, position, chat.json});
    }
    // What is left the service no longer lists.
    for (const auto& [id, position] : stored) c.execute("DELETE FROM chats WHERE id = ?1", {id});
  };
  // One transaction: a watcher sees the old list or the new one.
  SharedFuture<void> writing = share(database_->batch("chats", rewrite));
  writing_ = writing;
  std::exception_ptr failure;
  try {
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (writing_.isValid() && writing_.isFinished()) writing_ = {};
  // What is stored now is this answer's texts, or, when the write failed, not known; nor for
  // a chat the answer gave twice in two forms (the later one is stored).
  std::unordered_map<std::string_view, int> forms;
  for (const auto& [text, chat] : fetched_) ++forms[chat.id];
  for (auto& [text, chat] : fetched_) chat.written = !failure && forms[chat.id] == 1;
  if (failure) std::rethrow_exception(failure);
}

Subscription ChatsRepo::watch(ChatsListener onChats, ErrorListener onError) {
  // The chats of the last result by id, with the JSON each was read from: a row whose JSON did
  // not change is not decoded again, and the new list shares its chat with the last one. Each
  // entry notes the last result that had it; the ones the table no longer holds are dropped.
  struct Decoded {
    std::string json;
    ChatList::Entry chat;
    std::uint64_t result = 0;
  };
  auto onRows = [repo = QPointer<ChatsRepo>(this), onChats = std::move(onChats),
                 decoded = std::make_shared<std::unordered_map<std::string, Decoded>>(),
                 results = std::make_shared<std::uint64_t>(0)](SqlRows rows) {
    if (!repo) return;
    const std::uint64_t result = ++*results;
    std::vector<ChatList::Entry> chats;
    chats.reserve(rows.size());
    for (const SqlRow& row : rows) {
      const std::string& id = row.text(0);
      const std::string& json = row.text(1);
      if (auto was = decoded->find(id); was != decoded->end() && was->second.json == json) {
        was->second.result = result;
        chats.push_back(was->second.chat);
        continue;
      }
      try {
        auto chat = std::make_shared<const ChatSummary>(ChatSummary::fromJson(decodeJson(json)));
        chats.push_back(chat);
        (*decoded)[id] = Decoded{json, std::move(chat), result};
      } catch (const json::FormatError& error) {
        if (repo->badChats_.insert(id).second) {
          appLog(logarea::kStore, QStringLiteral("skipped a stored chat that does not parse (%1)")
                                      .arg(QString::fromUtf8(error.what())));
        }
      }
    }
    std::erase_if(*decoded, [result](const auto& entry) { return entry.second.result != result; });
    onChats(ChatList(std::move(chats)));
  };
  return watchWhenReady(ready_, database_, "chats", "SELECT id, json FROM chats ORDER BY position",
                        {}, onRows, std::move(onError));
}

SharedFuture<void> ChatsRepo::close() {
  return closing_.run([this] { return closeNow(); });
}

QCoro::Task<void> ChatsRepo::closeNow() {
  auto self = shared_from_this();
  closed_ = true;
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
  if (writing_.isValid()) {
    SharedFuture<void> write = writing_;
    try {
      co_await write;
    } catch (...) {
    }
  }
}

// ---- providers ----

const Provider<Clock*> storeClockProvider("storeClock",
                                          [](Ref) -> Clock* { return &SystemClock::instance(); });

const Provider<std::shared_ptr<ChatSync>> chatSyncProvider(
    "chatSync", [](Ref ref) -> std::shared_ptr<ChatSync> {
      std::shared_ptr<ChatSocket> socket = ref.watch(chatSocketProvider);
      const std::optional<std::string> user = ref.watch(sessionProvider.select(signedInUser));
      if (!socket || !user) return nullptr;
      std::shared_ptr<AppDatabase> database = ref.watch(appDatabaseProvider);
      Clock* clock = ref.watch(storeClockProvider);
      // The uploads of outgoing files go over the HTTPS client: a new client, a new engine.
      auto transport = std::make_shared<ApiUploadTransport>(ref.watch(apiProvider));
      const FolderFunction pending = ref.watch(pendingFilesFolderProvider);
      auto sync = std::make_shared<ChatSync>(database, *user, *clock, pending, socket, transport);
      sync->start();
      ref.onDispose([sync] { sync->close(); });
      return sync;
    });

const Provider<std::shared_ptr<MessagesRepo>> messagesRepoProvider(
    "messagesRepo", [](Ref ref) -> std::shared_ptr<MessagesRepo> {
      std::shared_ptr<ChatSync> sync = ref.watch(chatSyncProvider);
      if (!sync) return nullptr;
      return std::make_shared<MessagesRepo>(sync);
    });

const Provider<std::shared_ptr<ChatsRepo>> chatsRepoProvider(
    "chatsRepo", [](Ref ref) -> std::shared_ptr<ChatsRepo> {
      std::shared_ptr<ChatSync> sync = ref.watch(chatSyncProvider);
      std::shared_ptr<Api> api = ref.watch(apiProvider);
      if (!sync) return nullptr;
      std::weak_ptr<ChatSync> engine = sync;
      auto caughtUp = [engine]() -> SharedFuture<void> {
        std::shared_ptr<ChatSync> live = engine.lock();
        return live ? live->caughtUp() : SharedFuture<void>::ready();
      };
      auto repo = std::make_shared<ChatsRepo>(api, sync->database(), sync->startup(),
                                              sync->socket(), caughtUp);
      // A failed engine start reaches the list's watchers; nothing more to say here.
      repo->start();
      ref.onDispose([repo] { repo->close(); });
      return repo;
    });

}  // namespace mirelvoss

#include "moc_messages_repo.cpp"
