// The received events that change the store: new, updated and removed messages, the
// acceptance and refusal of outbox rows, receipts, the user's read position from another
// device, and the delivered notes. Each handler runs inside one queued job.
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QMetaMethod>
#include <QTimer>

#include "app/core/log/log.h"
#include "app/core/sync/sync.h"
#include "app/core/sync/sync_rows.h"
#include "app/gen/json_text.h"
#include "base/async.h"
#include "base/strict_json.h"

namespace mirelvoss {

namespace {

const Json& messageObject(const Json& raw) {
  return json::readMap(json::field(raw, "message"), "message");
}

// The rank of a receipt status; none for a status that receipts never change.
std::optional<int> statusRank(const Json& status) {
  if (!status.is_string()) return std::nullopt;
  const std::string& s = status.get_ref<const std::string&>();
  if (s == "sent") return 0;
  if (s == "delivered") return 1;
  if (s == "read") return 2;
  return std::nullopt;
}

// Whether the service shows the message as finished: no media, or media that is ready with
// its addresses, or failed.
bool shownByServer(const MessageDto& message) {
  if (!message.media) return true;
  const MediaDto& media = *message.media;
  if (media.state == "failed") return true;
  if (media.state != "ready") return false;
  if (media.kind == "file") return media.downloadUrl.has_value();
  return media.url.has_value() || media.thumbUrl.has_value();
}

}  // namespace

QCoro::Task<void> ChatSync::onEvent(SqlTransaction& tx,
                                    std::shared_ptr<const ReceivedEvent> received) {
  const ServerEvent& event = received->event;
  const Json& raw = received->raw;
  if (const auto* e = event.as<ServerMessageNew>()) {
    co_await onNew(tx, e->message, messageObject(raw));
  } else if (const auto* e = event.as<ServerMessageUpdated>()) {
    co_await onUpdated(tx, e->message, messageObject(raw));
  } else if (const auto* e = event.as<ServerMessageRemoved>()) {
    co_await onRemoved(tx, e->id);
  } else if (const auto* e = event.as<ServerMessageAck>()) {
    co_await onAck(tx, e->clientId, e->message, messageObject(raw));
  } else if (const auto* e = event.as<ServerMessageRefused>()) {
    co_await onRefused(tx, e->clientId);
  } else if (const auto* e = event.as<ServerReceipt>()) {
    co_await onReceipt(tx, *e);
  } else if (const auto* e = event.as<ServerChatReadMine>()) {
    co_await tx.execute("cursors",
                        "UPDATE cursors SET read_seq = MAX(read_seq, ?1) WHERE chat_id = ?2",
                        e->seq, e->chatId);
  } else if (const auto* e = event.as<ServerSyncDone>()) {
    co_await onSyncDone(tx, *e);
  } else if (const auto* e = event.as<ServerHistory>()) {
    Json raws = json::readList(json::field(raw, "messages"), "messages",
                               [](const Json& item) { return json::readMap(item, "messages[]"); });
    co_await onHistory(tx, *e, std::move(raws));
  }
}

QCoro::Task<ChatSync::Upserted> ChatSync::upsert(SqlExecutor& db, const MessageDto& message,
                                                 const Json& raw,
                                                 std::optional<std::string> clientId,
                                                 UpsertMode mode) {
  Upserted outcome;
  if (deletedIds_.contains(message.id)) co_return outcome;

  syncrows::MessageToStore row = syncrows::messageToStore(raw, clientId);
  const bool onlyIfStored = mode == UpsertMode::onlyIfStored;
  const bool clientIdIfNew = mode == UpsertMode::clientIdIfNew;
  // Read, compare and write in one visit to the worker.
  auto work = [row, onlyIfStored, clientIdIfNew](SqlConnection& c) {
    return syncrows::storeMessage(c, row, onlyIfStored, clientIdIfNew);
  };
  const syncrows::StoreOutcome done = co_await db.batch("messages", work);
  outcome.existed = done.existed;
  outcome.added = done.added;
  if (done.older || (!done.existed && onlyIfStored)) co_return outcome;
  if (!keptCopies_.empty() && message.senderId == accountId_ && shownByServer(message)) {
    std::optional<std::string> mediaId;
    if (message.media) mediaId = message.media->id;
    co_await letGoOf(db, done.existed ? done.storedClientId : clientId, mediaId);
  }
  co_return outcome;
}

QCoro::Task<void> ChatSync::onNew(SqlTransaction& tx, MessageDto message, Json raw) {
  co_await ensureLoaded(tx, message.chatId);
  if (std::shared_ptr<Answer>* answer = answers_.get(message.chatId)) {
    (*answer)->seen.insert(message.id);
    if (!(*answer)->released) {
      (*answer)->ops.emplace_back(Upsert{std::move(message), std::move(raw), false});
      co_return;
    }
  }
  const Upserted stored = co_await upsert(tx, message, raw, std::nullopt, UpsertMode::plain);
  co_await trim(tx, message.chatId);
  if (stored.added) noteDelivered(message);
}

bool ChatSync::storesAtOnce(const ReceivedEvent& received) const {
  const auto* event = received.event.as<ServerMessageNew>();
  if (!event || !keptCopies_.empty()) return false;
  const std::string& chatId = event->message.chatId;
  if (!knownChats_.contains(chatId)) return false;
  const std::shared_ptr<Answer>* answer = answers_.get(chatId);
  return !answer || (*answer)->released;
}

QCoro::Task<void> ChatSync::storeNew(SqlTransaction& tx,
                                     std::vector<std::shared_ptr<const ReceivedEvent>> run) {
  // The messages are stored part by part, each part's rows made and stored on the database's
  // thread (the frames are shared and never change) while this one goes on with the next.
  // Every part runs in the caller's savepoint, so a part that fails undoes the whole run.
  constexpr std::size_t kPart = 50;
  using Frames = std::vector<std::shared_ptr<const ReceivedEvent>>;
  // Each part answers which of its frames added a row, one flag a frame.
  std::vector<QCoro::Task<std::vector<char>>> parts;
  Frames part;
  auto store = [&tx, &parts, &part] {
    auto work = [frames = std::move(part)](SqlConnection& c) {
      std::vector<char> added;
      added.reserve(frames.size());
      for (const auto& frame : frames) {
        const syncrows::MessageToStore row =
            syncrows::messageToStore(messageObject(frame->raw), std::nullopt, frame->messageText());
        added.push_back(syncrows::storeMessage(c, row, false, false).added);
      }
      return added;
    };
    parts.push_back(tx.batch("messages", work));
    part.clear();
  };
  std::vector<const MessageDto*> messages;
  std::vector<const MessageDto*> stored;  // in the parts' order
  std::vector<std::string> chats;
  for (const auto& frame : run) {
    const MessageDto& message = frame->event.as<ServerMessageNew>()->message;
    messages.push_back(&message);
    if (std::find(chats.begin(), chats.end(), message.chatId) == chats.end() &&
        !watchers_.contains(message.chatId)) {
      chats.push_back(message.chatId);
    }
    if (deletedIds_.contains(message.id)) continue;
    stored.push_back(&message);
    part.push_back(frame);
    if (part.size() == kPart) store();
  }
  if (!part.empty()) store();
  auto trimAll = [chats](SqlConnection& c) {
    std::vector<std::string> trimmed;
    for (const std::string& chatId : chats) {
      if (c.execute(syncrows::kTrimChat, {chatId, kKeepPerChat - 1}) > 0) {
        trimmed.push_back(chatId);
      }
    }
    return trimmed;
  };
  QCoro::Task<std::vector<std::string>> trimming = tx.batch("messages", trimAll);

  // Every part is awaited, also after a failure: the first failure is thrown once none runs.
  std::vector<char> added;
  added.reserve(stored.size());
  std::vector<std::string> trimmed;
  std::exception_ptr failure;
  for (QCoro::Task<std::vector<char>>& part : parts) {
    try {
      const std::vector<char> flags = co_await std::move(part);
      added.insert(added.end(), flags.begin(), flags.end());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    trimmed = co_await std::move(trimming);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);

  for (const MessageDto* message : messages) {
    if (std::shared_ptr<Answer>* answer = answers_.get(message->chatId)) {
      (*answer)->seen.insert(message->id);
    }
  }
  for (const std::string& chatId : trimmed) {
    const HistoryState state = history(chatId);
    if (!state.more) setHistory(chatId, HistoryState{.loading = state.loading, .more = true});
  }
  // A message counts as added when a row was added for its id, also by another frame of the
  // run (the same message twice). Most frames added their own row; the ids are gathered only
  // for those that did not.
  std::unordered_set<std::string_view> addedIds;
  if (!std::all_of(added.begin(), added.end(), [](char flag) { return flag; })) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (added[i]) addedIds.insert(stored[i]->id);
    }
  }
  std::size_t next = 0;  // the next of `stored`, which follows `messages`
  for (const MessageDto* message : messages) {
    bool wasAdded = false;
    if (next < stored.size() && stored[next] == message) {
      wasAdded = added[next++];
    }
    if (wasAdded || (!addedIds.empty() && addedIds.contains(message->id))) {
      noteDelivered(*message);
    }
  }
}

QCoro::Task<void> ChatSync::onUpdated(SqlTransaction& tx, MessageDto message, Json raw) {
  std::shared_ptr<Answer>* answer = answers_.get(message.chatId);
  if (answer && !(*answer)->released) {
    (*answer)->seen.insert(message.id);
    (*answer)->ops.emplace_back(Upsert{std::move(message), std::move(raw), true});
    co_return;
  }
  // An update of a message that is not stored is not stored.
  const Upserted stored = co_await upsert(tx, message, raw, std::nullopt, UpsertMode::onlyIfStored);
  if (!stored.existed) co_return;
  if (std::shared_ptr<Answer>* window = answers_.get(message.chatId)) {
    (*window)->seen.insert(message.id);
  }
}

QCoro::Task<void> ChatSync::onRemoved(SqlTransaction& tx, std::string id) {
  std::vector<std::string> ids{id};
  co_await confirmDeleted(tx, ids);
  const std::optional<MessageRow> row = co_await AppDatabase::messageRow(tx, id);
  std::optional<std::string> chatId;
  if (row) {
    chatId = row->chatId;
  } else {
    for (const auto& [chat, answer] : answers_) {
      if (answer->seen.contains(id)) {
        chatId = chat;
        break;
      }
    }
  }
  if (chatId) {
    std::shared_ptr<Answer>* answer = answers_.get(*chatId);
    if (answer && !(*answer)->released) {
      (*answer)->ops.emplace_back(Remove{id});
      co_return;
    }
  }
  if (!row) co_return;
  co_await tx.execute("messages", "DELETE FROM messages WHERE id = ?1", id);
  co_await letGoOf(tx, row->clientId, std::nullopt);
}

QCoro::Task<void> ChatSync::confirmDeleted(SqlExecutor& db, std::vector<std::string> ids) {
  if (ids.empty()) co_return;
  for (const std::string& id : ids) deletedIds_.erase(id);
  co_await syncrows::deleteWhereIn(db, "outbox", "message_id", std::move(ids));
}

QCoro::Task<void> ChatSync::onAck(SqlTransaction& tx, std::string clientId, MessageDto message,
                                  Json raw) {
  co_await ensureLoaded(tx, message.chatId);
  sentNow_.erase(clientId);
  if (std::shared_ptr<Answer>* answer = answers_.get(message.chatId)) {
    (*answer)->seen.insert(message.id);
  }
  // The row goes and the message comes in the same transaction (the drain's), so the thread
  // never shows the message missing or twice, and it keeps the client id as its key.
  const std::optional<OutboxRow> row = co_await AppDatabase::outboxRow(tx, clientId);
  const bool cancelled = row && row->cancelled;
  if (!cancelled) {
    if (row) co_await tx.execute("outbox", "DELETE FROM outbox WHERE client_id = ?1", clientId);
    std::optional<std::string> key;
    if (row) key = clientId;
    co_await upsert(tx, message, raw, key, UpsertMode::clientIdIfNew);
    co_await trim(tx, message.chatId);
    co_return;
  }
  // Withdrawn after it may have reached the service: it is deleted for both people.
  co_await tx.execute("outbox", "UPDATE outbox SET message_id = ?1 WHERE client_id = ?2",
                      message.id, clientId);
  co_await tx.execute("messages", "DELETE FROM messages WHERE id = ?1", message.id);
  cancelling_.erase(clientId);
  deletedIds_.insert(message.id);
  ClientMessageDelete deletion{.id = message.id, .scope = {"both"}};
  sendEvent(ClientEvent{deletion});
}

QCoro::Task<void> ChatSync::onRefused(SqlTransaction& tx, std::string clientId) {
  sentNow_.erase(clientId);
  co_await dropFile(tx, clientId);
  const std::optional<OutboxRow> row = co_await AppDatabase::outboxRow(tx, clientId);
  if (!row) co_return;
  if (!row->cancelled) {
    co_await tx.execute("outbox", "UPDATE outbox SET failed = 1 WHERE client_id = ?1", clientId);
    co_return;
  }
  cancelling_.erase(clientId);
  co_await tx.execute("outbox", "DELETE FROM outbox WHERE client_id = ?1", clientId);
}

QCoro::Task<void> ChatSync::onReceipt(SqlTransaction& tx, ServerReceipt receipt) {
  const bool read = receipt.status == "read";
  if (!read && receipt.status != "delivered") co_return;
  const std::optional<MessageRow> row = co_await AppDatabase::messageRow(tx, receipt.id);
  if (!row) co_return;
  co_await raiseTicks(tx, receipt.chatId, row->seq, read ? row->seq : 0);
}

QCoro::Task<void> ChatSync::raiseTicks(SqlExecutor& db, std::string chatId, std::int64_t delivered,
                                       std::int64_t read) {
  const std::int64_t top = std::max(delivered, read);
  if (top <= 0) co_return;
  // One visit to the worker: the messages up to top, each raised in place.
  auto work = [chatId, top, read, account = accountId_](SqlConnection& c) {
    const SqlRows rows = c.select(
        "SELECT id, seq, json FROM messages WHERE chat_id = ?1 AND seq <= ?2", {chatId, top});
    for (const SqlRow& row : rows) {
      Json message;
      try {
        message = decodeJson(row.text(2));
      } catch (const json::FormatError&) {
        continue;  // never rewritten
      }
      if (!message.is_object()) continue;
      const Json& sender = json::field(message, "senderId");
      if (!sender.is_string() || sender.get_ref<const std::string&>() != account) continue;
      const char* target = row.integer(1) <= read ? "read" : "delivered";
      const std::optional<int> rank = statusRank(json::field(message, "status"));
      if (!rank || *rank >= *statusRank(Json(target))) continue;
      message["status"] = target;
      c.execute("UPDATE messages SET json = ?1 WHERE id = ?2", {encodeJson(message), row.text(0)});
    }
  };
  co_await db.batch("messages", work);
}

void ChatSync::noteDelivered(const MessageDto& message) {
  if (message.senderId == accountId_) return;
  if (Delivery* noted = toDeliver_.get(message.chatId)) {
    if (noted->seq < message.seq) {
      noted->id = message.id;
      noted->seq = message.seq;
    }
  } else {
    toDeliver_.put(message.chatId, Delivery{message.id, message.seq});
  }
  noteFresh(message);
  scheduleNotes();
}

Subscription ChatSync::watchFresh(std::function<void(const MessageDto&)> onFresh) {
  return Subscription::connect(this, &ChatSync::freshMessage, this, std::move(onFresh));
}

void ChatSync::noteAllDelivered(const std::vector<MessageDto>& added) {
  for (auto it = added.rbegin(); it != added.rend(); ++it) noteDelivered(*it);
}

void ChatSync::noteFresh(const MessageDto& message) {
  if (!isSignalConnected(QMetaMethod::fromSignal(&ChatSync::freshMessage))) return;
  std::optional<std::string> outcome;
  if (message.call && message.call->value) outcome = message.call->value->outcome.value;
  if (!countsAsUnread(message.kind.value, outcome)) return;
  if (MessageDto* noted = fresh_.get(message.chatId)) {
    if (noted->seq < message.seq) *noted = message;
  } else {
    fresh_.put(message.chatId, message);
  }
}

void ChatSync::scheduleNotes() {
  if (deliverScheduled_) return;
  deliverScheduled_ = true;
  // At the end of this turn of the event loop: what one release or sync notes goes out once.
  QTimer::singleShot(0, this, [this] {
    deliverScheduled_ = false;
    if (closed_) return;
    deliver();
    if (!fresh_.empty()) {
      detached(announce(), [](const QString& message) {
        appLog(logarea::kStore, QStringLiteral("could not tell of new messages (%1)").arg(message));
      });
    }
  });
}

void ChatSync::deliver() {
  for (const std::string& chatId : toDeliver_.keys()) {
    if (answers_.contains(chatId)) continue;  // its sync has not finished
    ClientMessageDelivered note{.id = toDeliver_.at(chatId).id};
    if (sendEvent(ClientEvent{note})) toDeliver_.erase(chatId);
  }
}

QCoro::Task<void> ChatSync::announce() {
  auto self = shared_from_this();
  std::vector<MessageDto> ready;
  Json chatIds = Json::array();
  for (const std::string& chatId : fresh_.keys()) {
    if (answers_.contains(chatId)) continue;  // its sync has not finished
    ready.push_back(std::move(*fresh_.get(chatId)));
    fresh_.erase(chatId);
    chatIds.push_back(chatId);
  }
  if (ready.empty()) co_return;
  // Read after the writes that noted them: a sync's answer has raised its marker by now.
  const SqlRows rows = co_await database_->select(
      "SELECT chat_id, read_seq FROM cursors WHERE chat_id IN (SELECT value FROM json_each(?1))",
      encodeJson(chatIds));
  std::map<std::string, std::int64_t> readSeqs;
  for (const SqlRow& row : rows) readSeqs[row.text(0)] = row.integer(1);
  for (const MessageDto& message : ready) {
    if (closed_) co_return;
    auto marker = readSeqs.find(message.chatId);
    if (marker != readSeqs.end() && message.seq <= marker->second) continue;
    emit freshMessage(message);
  }
}

}  // namespace mirelvoss
