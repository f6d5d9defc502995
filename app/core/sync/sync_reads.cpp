// The reading side of the engine: the watched thread of a chat (stored and pending items under
// stable keys), the read-ahead cache, the overview of every chat and the re-read of every
// chat after a change of reading language. The reads run outside the work queue, each after
// the engine's start.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>
#include <string_view>
#include <unordered_map>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QPointer>

#include "app/core/db/thread_query.h"
#include "app/core/log/log.h"
#include "app/core/sync/ready_watch.h"
#include "app/core/sync/sync.h"
#include "app/gen/json_text.h"
#include "base/async.h"
#include "base/strict_json.h"

namespace mirelvoss {

namespace {

// The read-ahead cache holds this many chats.
constexpr std::size_t kCachedThreads = 24;

// The overview reads each chat on its own, from the indexes: after a change only the chats
// the change touched (ChatChanges, the chat list's rows among them) are read again. A chat's unread
// count needs only the other side's messages above the lower of its read positions, the store's and
// the chat list's (those between the two are the ones the list still counts and the store has read
// since); the newest stored message is one row.

// The list's read position of a chat in the stored chat list, when it has one. `json` is
// the chats row's, kept as the service wrote it: a whole number written 3.0 counts as 3.
#define MV_LIST_READ_SEQ                                                                   \
  "CASE WHEN json_valid(json) THEN CASE json_type(json, '$.readSeq') WHEN 'integer' THEN " \
  "json_extract(json, '$.readSeq') WHEN 'real' THEN CASE WHEN json_extract(json, "         \
  "'$.readSeq') BETWEEN -9.2e18 AND 9.2e18 AND json_extract(json, '$.readSeq') = "         \
  "CAST(json_extract(json, '$.readSeq') AS INTEGER) THEN CAST(json_extract(json, "         \
  "'$.readSeq') AS INTEGER) END END END"

// Every chat the store knows something of: with stored messages (one index step per chat),
// a cursor or an outbox row that is not cancelled.
constexpr const char* kAllChats =
    "WITH RECURSIVE stored(id) AS (SELECT (SELECT MIN(chat_id) FROM messages) UNION ALL SELECT "
    "(SELECT MIN(chat_id) FROM messages WHERE chat_id > stored.id) FROM stored WHERE stored.id "
    "IS NOT NULL) SELECT id FROM stored WHERE id IS NOT NULL UNION SELECT chat_id FROM cursors "
    "UNION SELECT chat_id FROM outbox WHERE NOT cancelled";

// The same for one chat; ?1 is the chat.
constexpr const char* kReadPointsOf =
    "SELECT (SELECT read_seq FROM cursors WHERE chat_id = ?1), (SELECT " MV_LIST_READ_SEQ
    " FROM chats WHERE id = ?1)";

// The chat's messages above ?2 that the user (?3) did not send; one without a sender counts
// as theirs.
constexpr const char* kTheirsOf =
    "SELECT seq, kind, call_outcome FROM messages WHERE chat_id = ?1 AND seq > ?2 AND sender_id "
    "IS NOT ?3";

// The newest stored message of the chat.
constexpr const char* kNewestStoredOf =
    "SELECT COALESCE(client_id, id), json FROM messages WHERE chat_id = ?1 ORDER BY seq DESC "
    "LIMIT 1";

// The newest outbox row of the chat that is not cancelled.
constexpr const char* kNewestPendingOf =
    "SELECT o.client_id, o.event, o.failed, o.created, " MV_OUTBOX_FILE_OBJECT
    " AS media FROM outbox o WHERE o.chat_id = ?1 AND NOT o.cancelled ORDER BY o.position DESC "
    "LIMIT 1";

#undef MV_LIST_READ_SEQ

// Where a chat's messages of the other side start to matter: the lower of the store's read
// position and the list's, when the list has the chat.
std::int64_t readFloor(std::int64_t stored, std::optional<std::int64_t> listed) {
  return listed ? std::min(stored, *listed) : stored;
}

ThreadRow threadRowOf(const SqlRow& row) {
  return ThreadRow{.created = row.text(6),
                   .failed = row.integer(3) == 1,
                   .file = row.get<std::optional<std::string>>(7),
                   .json = row.text(2),
                   .key = row.text(1),
                   .media = row.get<std::optional<std::string>>(8),
                   .pending = row.integer(0) == 1};
}

// What stands for a thread row's columns, so that a row read again unchanged is known without
// keeping its text.
std::uint64_t fingerprintOf(const SqlRow& row) {
  std::uint64_t seed = std::uint64_t(row.integer(0) * 2 + row.integer(3));
  const auto mix = [&seed](std::string_view text) {
    seed ^= std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(row.text(2));
  mix(row.text(6));
  for (int column : {7, 8}) {
    const std::optional<std::string> value = row.get<std::optional<std::string>>(column);
    mix(value ? std::string_view(*value) : std::string_view("\x01"));
  }
  return seed;
}

// What a thread watch gave last: its items, each by key with the fingerprint of its row and
// the last result that had it. It is updated in place, so that an unchanged row costs a look-up.
struct KeptThread {
  struct Kept {
    std::uint64_t print = 0;
    std::uint64_t seen = 0;
    ChatMessages::Item item;
  };
  std::unordered_map<std::string, Kept> items;
  std::uint64_t round = 0;
  ChatMessages shown;
  bool given = false;  // the first result is given even when empty
};

QString typeOf(const std::exception_ptr& error) {
  return QString::fromStdString(errorTypeName(error));
}

// Runs a task of the engine that nobody waits for, keeping the engine; a failure is logged as
// "<what> (<type>)".
QCoro::Task<void> loggedAs([[maybe_unused]] std::shared_ptr<ChatSync> keep, QCoro::Task<void> task,
                           QString what) {
  try {
    co_await task;
  } catch (...) {
    appLog(logarea::kStore, QStringLiteral("%1 (%2)").arg(what, typeOf(std::current_exception())));
  }
}

// What the worker read of one chat for its overview.
struct ChatRead {
  std::string chatId{};
  bool known = false;  // stored messages, a cursor or an outbox row that is not cancelled
  std::int64_t readSeq = 0;
  std::vector<TheirMessage> theirs{};
  std::optional<ThreadRow> stored{};
  std::optional<ThreadRow> pending{};
};

ChatRead readChat(SqlConnection& c, const std::string& chatId, const std::string& account) {
  ChatRead chat{.chatId = chatId};
  const SqlRows points = c.select(kReadPointsOf, {chatId});
  const bool hasCursor = !points.front().isNull(0);
  chat.readSeq = hasCursor ? points.front().integer(0) : 0;
  const std::int64_t floor =
      readFloor(chat.readSeq, points.front().get<std::optional<std::int64_t>>(1));
  for (const SqlRow& row : c.select(kTheirsOf, {chatId, floor, account})) {
    chat.theirs.push_back(TheirMessage{.seq = row.integer(0),
                                       .kind = row.get<std::optional<std::string>>(1).value_or(""),
                                       .callOutcome = row.get<std::optional<std::string>>(2)});
  }
  const SqlRows stored = c.select(kNewestStoredOf, {chatId});
  if (!stored.empty()) {
    chat.stored = ThreadRow{.json = stored.front().text(1), .key = stored.front().text(0)};
  }
  const SqlRows pending = c.select(kNewestPendingOf, {chatId});
  if (!pending.empty()) {
    const SqlRow& row = pending.front();
    chat.pending = ThreadRow{.created = row.text(3),
                             .failed = row.integer(2) == 1,
                             .json = row.text(1),
                             .key = row.text(0),
                             .media = row.get<std::optional<std::string>>(4),
                             .pending = true};
  }
  chat.known = hasCursor || chat.stored || chat.pending;
  return chat;
}

std::vector<ChatRead> readChats(SqlConnection& c, std::span<const std::string> chatIds,
                                const std::string& account) {
  std::vector<ChatRead> chats;
  chats.reserve(chatIds.size());
  for (const std::string& chatId : chatIds) chats.push_back(readChat(c, chatId, account));
  return chats;
}

// Many chats are read in parts of this many, each its own batch, all asked for at once: the
// worker reads a part while the loop decodes the one before, and the loop is never held for
// the decoding of every chat at once.
constexpr std::size_t kOverviewPart = 50;

// Which chats an overview reads: every chat, or those touched after a stamp.
struct OverviewAsk {
  bool all = true;
  ChatChanges::Stamp since = 0;
};

struct OverviewRead {
  std::vector<ChatRead> chats{};    // the first part
  std::vector<std::string> rest{};  // the chats of the further parts
  ChatChanges::Stamp seen = 0;
};

OverviewRead readOverview(SqlConnection& c, const ChatChanges& changes, const OverviewAsk& ask,
                          const std::string& account) {
  OverviewRead read{.seen = changes.now()};
  std::vector<std::string> chatIds;
  if (ask.all) {
    for (const SqlRow& row : c.select(kAllChats)) chatIds.push_back(row.text(0));
  } else {
    chatIds = changes.since(ask.since);
  }
  const std::size_t first = std::min(chatIds.size(), kOverviewPart);
  read.chats = readChats(c, std::span(chatIds).first(first), account);
  read.rest.assign(std::make_move_iterator(chatIds.begin() + first),
                   std::make_move_iterator(chatIds.end()));
  return read;
}

}  // namespace

// ---- items and rows ----

QString ChatMessage::toString() const {
  QString text = QStringLiteral("ChatMessage(") + QString::fromStdString(key);
  if (pending) text += QStringLiteral(", pending");
  if (failed) text += QStringLiteral(", failed");
  return text + ')';
}

std::vector<ThreadRow> threadRows(const SqlRows& rows) {
  std::vector<ThreadRow> out;
  out.reserve(rows.size());
  for (const SqlRow& row : rows) out.push_back(threadRowOf(row));
  return out;
}

ChatMessages::ChatMessages(std::vector<ChatMessage> items) {
  std::vector<Item> shared;
  shared.reserve(items.size());
  for (ChatMessage& item : items) {
    shared.push_back(std::make_shared<const ChatMessage>(std::move(item)));
  }
  items_ = std::make_shared<const std::vector<Item>>(std::move(shared));
}

ChatMessages::ChatMessages(std::initializer_list<ChatMessage> items)
    : ChatMessages(std::vector<ChatMessage>(items)) {}

ChatMessages::ChatMessages(std::vector<Item> items)
    : items_(std::make_shared<const std::vector<Item>>(std::move(items))) {}

const std::vector<ChatMessages::Item>& ChatMessages::items() const {
  static const std::vector<Item> kNone;
  return items_ ? *items_ : kNone;
}

const ChatOverviews::Map& ChatOverviews::map() const {
  static const Map kNone;
  return map_ ? *map_ : kNone;
}

ChatOverviews::Map& ChatOverviews::edit() {
  if (!map_) {
    map_ = std::make_shared<Map>();
  } else if (map_.use_count() > 1) {
    map_ = std::make_shared<Map>(*map_);
  }
  return *map_;
}

bool operator==(const ChatOverviews& a, const ChatOverviews& b) {
  if (a.map_ == b.map_) return true;
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
    return x.first == y.first && (x.second == y.second || *x.second == *y.second);
  });
}

bool sameOverviews(const ChatOverviews& a, const ChatOverviews& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [chatId, overview] : a) {
    const ChatOverview* other = b.get(chatId);
    if (!other || !(*other == *overview)) return false;
  }
  return true;
}

Json pendingJson(const ClientMessageSend& event, const std::string& created,
                 const std::optional<Json>& media, const std::string& account) {
  std::string kind = "text";
  Json file;  // null without a file
  if (media && media->is_object()) {
    const Json& row = *media;
    if (row.contains("kind") && row["kind"].is_string()) kind = row["kind"].get<std::string>();
    const Json none;
    auto column = [&row, &none](const char* name) -> const Json& {
      return row.contains(name) ? row[name] : none;
    };
    const Json& mediaId = column("mediaId");
    file = Json::object();
    file["id"] = mediaId.is_null() ? Json(event.clientId) : mediaId;
    file["kind"] = column("kind");
    for (const char* name : {"mime", "size", "name", "width", "height", "durationMs", "blurhash"}) {
      file[name] = column(name);
    }
    file["animated"] = kind == "gif";
    if (kind == "voice") {
      const Json& waveform = column("waveform");
      file["waveform"] = waveform.is_string() ? decodeJson(waveform.get<std::string>()) : Json();
    }
    file["state"] = "uploading";
    for (const char* name : {"url", "thumbUrl", "downloadUrl", "urlsExpireAt"})
      file[name] = nullptr;
  }
  Json out = Json::object();
  out["id"] = event.clientId;
  out["seq"] = 0;
  out["rev"] = 0;
  out["chatId"] = event.chatId;
  out["senderId"] = account;
  out["kind"] = kind;
  out["body"] = event.body;
  out["media"] = std::move(file);
  out["translationStatus"] = "none";
  out["replyTo"] = event.replyTo ? Json(*event.replyTo) : Json();
  out["editedAt"] = nullptr;
  out["createdAt"] = created;
  out["status"] = "sent";
  out["reaction"] = Json{{"mine", nullptr}, {"theirs", nullptr}};
  if (event.effect) out["effect"] = event.effect->value;
  return out;
}

std::optional<ChatMessage> ChatSync::parse(const ThreadRow& row) {
  std::optional<QString> file;
  if (row.file && folder_) file = *folder_ + QDir::separator() + QString::fromStdString(*row.file);
  try {
    if (!row.pending) {
      MessageDto message = MessageDto::fromJson(decodeJson(row.json));
      return ChatMessage{row.key, std::move(message), false, false, std::move(file)};
    }
    const ClientMessageSend event = ClientMessageSend::fromJson(decodeJson(row.json));
    std::optional<Json> media;
    if (row.media) media = decodeJson(*row.media);
    MessageDto message = MessageDto::fromJson(pendingJson(event, row.created, media, accountId_));
    return ChatMessage{row.key, std::move(message), true, row.failed, std::move(file)};
  } catch (const json::FormatError& error) {
    if (badRows_.insert(row.key).second) {
      appLog(logarea::kStore, QStringLiteral("skipped a stored message that does not parse (%1)")
                                  .arg(QString::fromUtf8(error.what())));
    }
    return std::nullopt;
  }
}

std::vector<ChatMessage> ChatSync::parseAll(const std::vector<ThreadRow>& rows) {
  std::vector<ChatMessage> items;
  items.reserve(rows.size());
  for (const ThreadRow& row : rows) {
    if (std::optional<ChatMessage> item = parse(row)) items.push_back(std::move(*item));
  }
  return items;
}

bool countsAsUnread(std::string_view kind, const std::optional<std::string>& callOutcome) {
  if (kind == "system") return false;
  if (kind != "call") return true;
  return callOutcome &&
         (*callOutcome == "missed" || *callOutcome == "cancelled" || *callOutcome == "busy");
}

// ---- the watched thread ----

Subscription ChatSync::watch(std::string chatId, ThreadListener onThread, ErrorListener onError) {
  ++watchers_[chatId];
  // The first opening of a chat in this run asks the service for what changed; the thread
  // shows what is stored meanwhile.
  loggedAs(shared_from_this(), ensureLoaded(*database_, chatId),
           QStringLiteral("could not open a chat"));
  QPointer<ChatSync> guard(this);
  auto kept = std::make_shared<KeptThread>();
  auto onRows = [guard, kept, onThread = std::move(onThread)](SqlRows result) {
    if (!guard) return;
    // Only the rows that changed are decoded; every other item is the one given before.
    const std::uint64_t round = ++kept->round;
    std::vector<ChatMessages::Item> items;
    items.reserve(result.size());
    bool changed = !kept->given || kept->shown.size() != result.size();
    for (const SqlRow& row : result) {
      // A file's place depends on the pending folder, which is known only once resolved.
      const std::uint64_t print = fingerprintOf(row) ^ (guard->folder_ ? 1 : 0);
      KeptThread::Kept& entry = kept->items[row.text(1)];
      ChatMessages::Item item;
      // A key on two rows (a message stored while its outbox row is still there) keeps the
      // first row's item.
      if (entry.seen != round && entry.item && entry.print == print) {
        item = entry.item;
      } else {
        std::optional<ChatMessage> parsed = guard->parse(threadRowOf(row));
        if (!parsed) continue;
        item = std::make_shared<const ChatMessage>(std::move(*parsed));
        if (entry.seen != round) {
          entry.print = print;
          entry.item = item;
        }
      }
      entry.seen = round;
      const std::size_t at = items.size();
      changed = changed || at >= kept->shown.size() || kept->shown.items()[at] != item;
      items.push_back(std::move(item));
    }
    changed = changed || items.size() != kept->shown.size();
    std::erase_if(kept->items, [round](const auto& entry) { return entry.second.seen != round; });
    // Nothing of this chat changed: nothing is given.
    if (!changed) return;
    kept->shown = ChatMessages(std::move(items));
    kept->given = true;
    onThread(kept->shown);
  };
  auto query = std::make_shared<Subscription>(
      watchWhenReady(startup_.future(), database_, SqlTables("messages", "outbox", "outbox_files"),
                     kThreadQuery, sqlParams(chatId), onRows, std::move(onError)));
  return Subscription([guard, query, chatId] {
    query->cancel();
    if (guard) guard->unwatch(chatId);
  });
}

void ChatSync::unwatch(const std::string& chatId) {
  auto found = watchers_.find(chatId);
  const int count = found == watchers_.end() ? 1 : found->second;
  if (count > 1) {
    --found->second;
    return;
  }
  if (found != watchers_.end()) watchers_.erase(found);
  // Off screen again: the chat keeps its newest messages only.
  enqueue([this, chatId](SqlTransaction& tx) { return trim(tx, chatId); });
}

// ---- the read-ahead ----

QCoro::Task<bool> ChatSync::warm(std::string chatId) {
  auto self = shared_from_this();
  if (closed_ || watchers_.contains(chatId) || threadCache_.contains(chatId) ||
      warming_.contains(chatId)) {
    co_return false;
  }
  warming_.insert(chatId);
  Completer<void> done;
  warmDone_.insert_or_assign(chatId, done);
  const std::int64_t generation = cacheGeneration_;
  try {
    ChatMessages items = co_await threadOnce(chatId);
    // A change of the message tables meanwhile, the close, or an open watch make it stale.
    if (cacheGeneration_ == generation && !watchers_.contains(chatId)) {
      remember(chatId, std::move(items));
    }
  } catch (...) {
    appLog(
        logarea::kStore,
        QStringLiteral("could not read a chat ahead (%1)").arg(typeOf(std::current_exception())));
  }
  warming_.erase(chatId);
  warmDone_.erase(chatId);
  done.complete();
  co_return true;
}

QCoro::Task<bool> ChatSync::readAhead(std::string chatId) {
  auto self = shared_from_this();
  auto ready = [this, &chatId] {
    return !closed_ && (watchers_.contains(chatId) || threadCache_.contains(chatId));
  };
  // A read-ahead that a change of the message tables made stale is read once more.
  for (int tries = 0; tries < 2 && !closed_ && !ready(); ++tries) {
    if (auto found = warmDone_.find(chatId); found != warmDone_.end()) {
      SharedFuture<void> reading = found->second.future();
      co_await reading;
    } else {
      co_await warm(chatId);
    }
  }
  co_return ready();
}

QCoro::Task<ChatMessages> ChatSync::threadOnce(std::string chatId) {
  co_await started();
  const SqlRows rows = co_await database_->select(kThreadQuery, chatId);
  co_return parseAll(threadRows(rows));
}

void ChatSync::remember(const std::string& chatId, ChatMessages items) {
  threadCache_.erase(chatId);
  threadCache_.put(chatId, std::move(items));
  if (threadCache_.size() > kCachedThreads) threadCache_.erase(threadCache_.begin());
}

std::optional<ChatMessages> ChatSync::lastThread(const std::string& chatId) const {
  if (const ChatMessages* items = threadCache_.get(chatId)) return *items;
  return std::nullopt;
}

// ---- the overview ----

struct ChatSync::OverviewWatch {
  OverviewListener onOverview;
  ErrorListener onError;
  bool active = true;
  bool running = false;
  bool again = false;  // tables changed while a map was being computed
  Subscription changes;
  std::optional<ChatOverviews> last;
  ChatChanges::Stamp seen = 0;  // the changes the last map has seen
};

QCoro::Task<bool> ChatSync::readOverview(std::shared_ptr<OverviewWatch> state) {
  auto self = shared_from_this();
  const OverviewAsk ask{.all = !state->last, .since = state->seen};
  auto read = [ask, changes = database_->chatChanges(), account = accountId_](SqlConnection& c) {
    return mirelvoss::readOverview(c, *changes, ask, account);
  };
  OverviewRead rows = co_await database_->batch(SqlTables(), read);
  // The further parts are read after the first: a write between two parts is stamped after
  // `seen`, and its notification has the watch read that chat again.
  std::vector<QCoro::Task<std::vector<ChatRead>>> parts;
  for (std::size_t at = 0; at < rows.rest.size(); at += kOverviewPart) {
    const std::size_t end = std::min(rows.rest.size(), at + kOverviewPart);
    auto part = [chatIds = std::vector(rows.rest.begin() + at, rows.rest.begin() + end),
                 account = accountId_](SqlConnection& c) { return readChats(c, chatIds, account); };
    parts.push_back(database_->batch(SqlTables(), part));
  }

  // The queued message comes first; the stored one is decoded only when none parses.
  auto overviewOf = [this](ChatRead read) {
    ChatOverview chat{.readSeq = read.readSeq, .theirs = std::move(read.theirs)};
    if (read.pending) {
      const ThreadRow& pending = *read.pending;
      if (std::optional<ChatMessage> item = parse(pending)) {
        chat.last = std::move(item);
        chat.key = "o:" + pending.key + ":" + (pending.failed ? "true" : "false") + ":" +
                   pending.json + ":" + pending.media.value_or("");
        return chat;
      }
    }
    if (read.stored) {
      if (std::optional<ChatMessage> item = parse(*read.stored)) {
        chat.last = std::move(item);
        chat.key = "m:" + read.stored->key + ":" + read.stored->json;
      }
    }
    return chat;
  };
  const bool first = !state->last;
  if (first) state->last.emplace();
  ChatOverviews& map = *state->last;
  bool changed = first;
  auto merge = [&](std::vector<ChatRead>& chats) {
    for (ChatRead& chat : chats) {
      const std::string chatId = chat.chatId;
      if (!chat.known) {
        changed = map.erase(chatId) || changed;
        continue;
      }
      ChatOverview next = overviewOf(std::move(chat));
      if (const ChatOverview* was = map.get(chatId); was && *was == next) continue;
      map.put(chatId, std::move(next));
      changed = true;
    }
  };
  merge(rows.chats);
  for (QCoro::Task<std::vector<ChatRead>>& part : parts) {
    // One part a turn, even when the worker is ahead: other events go between. A watch
    // cancelled meanwhile decodes no more.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!state->active) co_return false;
    std::vector<ChatRead> chats = co_await std::move(part);
    merge(chats);
  }
  state->seen = rows.seen;
  co_return changed;
}

Subscription ChatSync::watchOverview(OverviewListener onOverview, ErrorListener onError) {
  auto state = std::make_shared<OverviewWatch>();
  state->onOverview = std::move(onOverview);
  state->onError = std::move(onError);
  followOverview(state);
  return Subscription([state] {
    state->active = false;
    state->changes.cancel();
  });
}

QCoro::Task<void> ChatSync::followOverview(std::shared_ptr<OverviewWatch> state) {
  auto self = shared_from_this();
  try {
    co_await started();
  } catch (...) {
    if (state->active && state->onError) state->onError(std::current_exception());
    state->active = false;
    co_return;
  }
  if (!state->active) co_return;
  QPointer<ChatSync> guard(this);
  std::weak_ptr<OverviewWatch> watching = state;
  state->changes = database_->onTablesChanged(
      SqlTables("messages", "outbox", "outbox_files", "cursors", "chats"),
      [guard, watching](const SqlTableSet&) {
        std::shared_ptr<OverviewWatch> watch = watching.lock();
        if (!guard || !watch || !watch->active) return;
        // Changes during a computation lead to one more: it sees all of them.
        if (watch->running) {
          watch->again = true;
          return;
        }
        guard->giveOverview(watch);
      });
  co_await giveOverview(state);
}

QCoro::Task<void> ChatSync::giveOverview(std::shared_ptr<OverviewWatch> state) {
  auto self = shared_from_this();
  state->running = true;
  do {
    state->again = false;
    const bool first = !state->last;
    if (!first && closed_) {
      state->active = false;
      state->changes.cancel();
      break;
    }
    std::exception_ptr failure;
    bool changed = false;
    try {
      changed = co_await readOverview(state);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!state->active) break;
    if (failure) {
      state->active = false;
      state->changes.cancel();
      if (state->onError) state->onError(failure);
      break;
    }
    // The first map is given even when empty; later ones only when a chat changed.
    if (changed) state->onOverview(*state->last);
  } while (state->again && state->active);
  state->running = false;
}

// ---- the re-read ----

void ChatSync::reread() {
  enqueue([this](SqlTransaction& tx) { return rereadNow(tx); });
}

QCoro::Task<void> ChatSync::rereadNow(SqlTransaction& tx) {
  co_await tx.execute("cursors", "UPDATE cursors SET rev = 0");
  if (closed_) co_return;
  for (const std::string& chatId : knownChats_.toVector()) {
    if (answers_.contains(chatId)) {
      // Asked again from revision 0 when the running sync ends.
      rereadPending_.insert(chatId);
    } else if (socketOpen()) {
      sync(chatId, 0);
    }
    // Otherwise the next sync starts from 0: the cursor says so.
  }
}

}  // namespace mirelvoss

std::size_t std::hash<mirelvoss::TheirMessage>::operator()(const mirelvoss::TheirMessage& m) const {
  std::size_t seed = std::hash<std::int64_t>()(m.seq);
  auto mix = [&seed](std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::string>()(m.kind));
  mix(m.callOutcome ? std::hash<std::string>()(*m.callOutcome) : 0);
  return seed;
}

std::size_t std::hash<mirelvoss::ChatOverview>::operator()(const mirelvoss::ChatOverview& o) const {
  std::size_t seed = std::hash<std::int64_t>()(o.readSeq);
  auto mix = [&seed](std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::string>()(o.key));
  mix(o.theirs.size());
  return seed;
}
