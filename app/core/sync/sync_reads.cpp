// The reading side of the engine: the watched thread of a chat (stored and pending items under
// stable keys), the read-ahead cache, the overview of every chat and the re-read of every
// chat after a change of reading language. The reads run outside the work queue, each after
// the engine's start.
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

// Every stored message the user did not send (one without a sender counts as theirs). ?1 is
// the user.
constexpr const char* kTheirs =
    "SELECT chat_id, seq, json_extract(json, '$.kind') AS kind, json_extract(json, "
    "'$.call.outcome') AS outcome FROM messages WHERE json_extract(json, '$.senderId') IS NOT ?1";

// The newest stored message of each chat.
constexpr const char* kNewestStored =
    "SELECT m.chat_id, COALESCE(m.client_id, m.id) AS item_key, m.json FROM messages m JOIN "
    "(SELECT chat_id, MAX(seq) AS top FROM messages GROUP BY chat_id) newest ON newest.chat_id = "
    "m.chat_id AND newest.top = m.seq";

// The newest outbox row of each chat that is not cancelled.
constexpr const char* kNewestPending =
    "SELECT o.chat_id, o.client_id, o.event, o.failed, o.created, " MV_OUTBOX_FILE_OBJECT
    " AS media FROM outbox o WHERE o.position IN (SELECT MAX(position) FROM outbox WHERE NOT "
    "cancelled GROUP BY chat_id)";

constexpr const char* kReadSeqs = "SELECT chat_id, read_seq FROM cursors";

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

// The four reads of the overview, in one visit to the worker so that they agree.
struct OverviewRows {
  SqlRows theirs;
  SqlRows stored;
  SqlRows pending;
  SqlRows cursors;
};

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
  for (const SqlRow& row : rows) {
    out.push_back(ThreadRow{.created = row.text(6),
                            .failed = row.integer(3) == 1,
                            .file = row.get<std::optional<std::string>>(7),
                            .json = row.text(2),
                            .key = row.text(1),
                            .media = row.get<std::optional<std::string>>(8),
                            .pending = row.integer(0) == 1});
  }
  return out;
}

bool sameOverviews(const ChatOverviews& a, const ChatOverviews& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [chatId, overview] : a) {
    const ChatOverview* other = b.get(chatId);
    if (!other || !(*other == overview)) return false;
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

// ---- the watched thread ----

Subscription ChatSync::watch(std::string chatId, ThreadListener onThread, ErrorListener onError) {
  ++watchers_[chatId];
  // The first opening of a chat in this run asks the service for what changed; the thread
  // shows what is stored meanwhile.
  loggedAs(shared_from_this(), ensureLoaded(*database_, chatId),
           QStringLiteral("could not open a chat"));
  QPointer<ChatSync> guard(this);
  auto last = std::make_shared<std::optional<std::vector<ThreadRow>>>();
  auto onRows = [guard, last, onThread = std::move(onThread)](SqlRows result) {
    if (!guard) return;
    std::vector<ThreadRow> rows = threadRows(result);
    // Nothing of this chat changed: no JSON is decoded.
    if (*last == rows) return;
    std::vector<ChatMessage> items = guard->parseAll(rows);
    *last = std::move(rows);
    onThread(std::move(items));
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
  const std::int64_t generation = cacheGeneration_;
  try {
    std::vector<ChatMessage> items = co_await threadOnce(chatId);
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
  co_return true;
}

QCoro::Task<std::vector<ChatMessage>> ChatSync::threadOnce(std::string chatId) {
  co_await started();
  const SqlRows rows = co_await database_->select(kThreadQuery, chatId);
  co_return parseAll(threadRows(rows));
}

void ChatSync::remember(const std::string& chatId, std::vector<ChatMessage> items) {
  threadCache_.erase(chatId);
  threadCache_.put(chatId, std::move(items));
  if (threadCache_.size() > kCachedThreads) threadCache_.erase(threadCache_.begin());
}

std::optional<std::vector<ChatMessage>> ChatSync::lastThread(const std::string& chatId) const {
  if (const std::vector<ChatMessage>* items = threadCache_.get(chatId)) return *items;
  return std::nullopt;
}

// ---- the overview ----

QCoro::Task<ChatOverviews> ChatSync::overview() {
  auto self = shared_from_this();
  auto read = [account = accountId_](SqlConnection& c) {
    OverviewRows rows;
    rows.theirs = c.select(kTheirs, {account});
    rows.stored = c.select(kNewestStored);
    rows.pending = c.select(kNewestPending);
    rows.cursors = c.select(kReadSeqs);
    return rows;
  };
  const OverviewRows rows = co_await database_->batch(SqlTables(), read);

  ChatOverviews out;
  for (const SqlRow& row : rows.theirs) {
    out[row.text(0)].theirs.push_back(
        TheirMessage{.seq = row.integer(1),
                     .kind = row.get<std::optional<std::string>>(2).value_or(""),
                     .callOutcome = row.get<std::optional<std::string>>(3)});
  }
  for (const SqlRow& row : rows.stored) {
    ThreadRow stored{.json = row.text(2), .key = row.text(1)};
    ChatOverview& chat = out[row.text(0)];
    if (std::optional<ChatMessage> item = parse(stored)) {
      chat.last = std::move(item);
      chat.key = "m:" + stored.key + ":" + stored.json;
    }
  }
  for (const SqlRow& row : rows.pending) {
    ThreadRow pending{.created = row.text(4),
                      .failed = row.integer(3) == 1,
                      .json = row.text(2),
                      .key = row.text(1),
                      .media = row.get<std::optional<std::string>>(5),
                      .pending = true};
    ChatOverview& chat = out[row.text(0)];
    if (std::optional<ChatMessage> item = parse(pending)) {
      chat.last = std::move(item);
      chat.key = "o:" + pending.key + ":" + (pending.failed ? "true" : "false") + ":" +
                 pending.json + ":" + pending.media.value_or("");
    }
  }
  for (const SqlRow& row : rows.cursors) out[row.text(0)].readSeq = row.integer(1);
  co_return out;
}

struct ChatSync::OverviewWatch {
  OverviewListener onOverview;
  ErrorListener onError;
  bool active = true;
  bool running = false;
  bool again = false;  // tables changed while a map was being computed
  Subscription changes;
  std::optional<ChatOverviews> last;
};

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
  state->changes =
      database_->onTablesChanged(SqlTables("messages", "outbox", "outbox_files", "cursors"),
                                 [guard, watching](const SqlTableSet&) {
                                   std::shared_ptr<OverviewWatch> watch = watching.lock();
                                   if (!guard || !watch || !watch->active) return;
                                   // Changes during a computation lead to one more: it sees all of
                                   // them.
                                   if (watch->running) {
                                     watch->again = true;
                                     return;
                                   }
                                   guard->giveOverview(watch, false);
                                 });
  co_await giveOverview(state, true);
}

QCoro::Task<void> ChatSync::giveOverview(std::shared_ptr<OverviewWatch> state, bool first) {
  auto self = shared_from_this();
  state->running = true;
  do {
    state->again = false;
    if (!first && closed_) {
      state->active = false;
      state->changes.cancel();
      break;
    }
    std::exception_ptr failure;
    ChatOverviews next;
    try {
      next = co_await overview();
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
    if (first || !sameOverviews(*state->last, next)) {
      state->last = std::move(next);
      state->onOverview(*state->last);
    }
    first = false;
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
