// The outbox and the commands of the screens: messages are queued as rows and pumped over
// the socket in order, chat by chat; edits, reactions, deletions, withdrawals, read marks and
// typing go out directly. None of this runs on the work queue.
#include "app/core/log/log.h"
#include "app/core/sync/sync.h"
#include "app/gen/json_text.h"
#include "base/strict_json.h"

namespace mirelvoss {

// The draft is checked before any row exists, so a refused one throws and leaves nothing behind.
// The returned id does not mean the message went out: with the socket closed the pump does nothing
// and the row waits. onAck later stores the message under this same id, which keeps its place in
// the thread.
QCoro::Task<std::string> ChatSync::send(std::string chatId, Draft draft) {
  auto self = shared_from_this();
  if (std::optional<DraftProblem> problem = draftProblem(chatId, draft)) {
    throw DraftRefused(*problem);
  }
  co_await started();
  const std::string clientId = newClientId_();
  ClientMessageSend message{
      .clientId = clientId, .chatId = chatId, .body = draft.body, .replyTo = draft.replyTo};
  OutboxCompanion row{.clientId = clientId,
                      .chatId = chatId,
                      .event = encodeJson(ClientEvent{message}.toJson()),
                      .created = storeTime(clock_.nowMs())};
  // Once this insert has committed the message is never lost: it goes out on some open.
  co_await database_->insertInto(AppDatabase::outbox, row);
  co_await ensureLoaded(*database_, chatId);
  co_await pump(*database_);
  co_return clientId;
}

// Can be called at any time, since sendItem passes over rows that already went out on this
// connection.
QCoro::Task<void> ChatSync::pump(SqlExecutor& db) {
  if (!socketOpen() || closed_) co_return;
  const std::vector<OutboxRow> rows = co_await AppDatabase::outboxRows(db);
  // Checked again because the socket or the engine may have closed while the rows were being read.
  if (!socketOpen() || closed_) co_return;
  // Nothing suspends between choosing a row and noting it in sentNow_, so two overlapping pumps
  // cannot both send it.
  const std::vector<std::string> sent = sendInOrder(rows);
  co_await counted(db, sent);
}

// Relies on the rows coming in queue order. With a1 (uploading) and a2 in chat A and b1 in chat B,
// a1 holds A, a2 is skipped and b1 still goes; if a1 only waits for an upload slot, a2 goes too.
std::vector<std::string> ChatSync::sendInOrder(const std::vector<OutboxRow>& rows) {
  std::set<std::string> held;
  std::vector<std::string> sent;
  for (const OutboxRow& row : rows) {
    if (held.contains(row.chatId)) continue;
    // A failed or cancelled row does not hold its chat: it falls through to sendItem, which
    // decides on its own.
    if (awaitingUpload_.contains(row.clientId) && !row.failed && !row.cancelled) {
      // A file still on its way holds the later rows of its chat, unless its upload waits
      // for a slot: then they go ahead of it.
      if (!uploadQueued(row.clientId)) held.insert(row.chatId);
      continue;
    }
    if (sendItem(row)) sent.push_back(row.clientId);
  }
  return sent;
}

bool ChatSync::sendItem(const OutboxRow& row) {
  // A row with a message id was accepted after its withdrawal; it stays only until the service
  // confirms the deletion.
  if (row.failed || row.messageId) return false;
  if (sentNow_.contains(row.clientId)) return false;  // it went out on this connection
  if (awaitingUpload_.contains(row.clientId)) return false;
  // The withdrawal has begun but its mark is not written yet. Once marked, the row may go out
  // again, because onAck needs that acceptance to turn it into a deletion.
  if (cancelling_.contains(row.clientId) && !row.cancelled) return false;
  std::optional<ClientEvent> event;
  try {
    event = ClientEvent::fromJson(decodeJson(row.event));
  } catch (const json::FormatError& error) {
    appLog(
        logarea::kStore,
        QStringLiteral("an outbox row does not parse (%1)").arg(QString::fromUtf8(error.what())));
    return false;
  }
  if (!sendEvent(std::move(*event))) return false;
  // Noted only after a successful send, so a row the socket did not take is tried by the next
  // pump. onAck and onRefused remove the entry.
  sentNow_.insert(row.clientId);
  return true;
}

QCoro::Task<void> ChatSync::counted(SqlExecutor& db, std::vector<std::string> clientIds) {
  if (clientIds.empty()) co_return;
  SqlParams params(clientIds.begin(), clientIds.end());
  co_await db.execute("outbox",
                      "UPDATE outbox SET attempts = attempts + 1 WHERE client_id IN (" +
                          sqlPlaceholders(clientIds.size()) + ")",
                      params);
}

// Gives the raw JSON beside the typed message: callers test the typed fields but change and write
// back the JSON, so fields the type does not know survive. A row that does not parse is answered
// like a missing one.
QCoro::Task<std::optional<ChatSync::Stored>> ChatSync::stored(std::string id) {
  std::optional<MessageRow> row = co_await database_->messageRow(id);
  if (!row) co_return std::nullopt;
  try {
    Json json = decodeJson(row->json);
    MessageDto message = MessageDto::fromJson(json);
    co_return Stored{std::move(*row), std::move(json), std::move(message)};
  } catch (const json::FormatError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> ChatSync::rewrite(const MessageRow& row, const Json& json) {
  co_await database_->execute("messages", "UPDATE messages SET json = ?1 WHERE id = ?2",
                              encodeJson(json), row.id);
}

QCoro::Task<bool> ChatSync::edit(std::string id, std::string body) {
  auto self = shared_from_this();
  co_await started();
  std::optional<Stored> message = co_await stored(id);
  if (!message || message->message.senderId != accountId_ || message->message.kind != "text") {
    co_return false;
  }
  // An unchanged body counts as success without sending anything.
  if (message->message.body == body) co_return true;
  ClientMessageEdit change{.id = id, .body = body};
  // Sent before the store is touched, so a failed send leaves the old text on screen.
  if (!sendEvent(ClientEvent{change})) co_return false;
  // Shown at once; the service's "message.updated" replaces it.
  message->json["body"] = body;
  co_await rewrite(message->row, message->json);
  co_return true;
}

QCoro::Task<bool> ChatSync::react(std::string id, std::string emoji) {
  auto self = shared_from_this();
  co_await started();
  std::optional<Stored> message = co_await stored(id);
  if (!message) co_return false;
  ClientMessageReact reaction{.id = id, .emoji = emoji};
  if (!sendEvent(ClientEvent{reaction})) co_return false;
  // Works on a copy of the whole object, so the other person's reaction is kept when only "mine"
  // changes.
  Json mine = json::field(message->json, "reaction");
  if (!mine.is_object()) mine = Json::object();
  // The same emoji again takes the reaction back.
  const Json& current = json::field(mine, "mine");
  if (current.is_string() && current.get_ref<const std::string&>() == emoji) {
    mine["mine"] = nullptr;
  } else {
    mine["mine"] = emoji;
  }
  message->json["reaction"] = std::move(mine);
  co_await rewrite(message->row, message->json);
  co_return true;
}

QCoro::Task<bool> ChatSync::deleteMessage(ChatMessage item, bool both) {
  auto self = shared_from_this();
  // A pending item has no message at the service yet; its key is the client id of its outbox row.
  if (item.pending) {
    const bool withdrawn = co_await cancel(item.key);
    co_return withdrawn;
  }
  co_await started();
  if (both && item.message.kind == "system") co_return false;
  ClientMessageDelete deletion{.id = item.message.id, .scope = {both ? "both" : "me"}};
  if (!sendEvent(ClientEvent{deletion})) co_return false;
  if (both) {
    co_await dropFile(*database_, item.key);
  } else {
    std::optional<std::string> key = item.key;
    co_await letGoOf(*database_, key, std::nullopt);
  }
  // Never stored again until the service confirms the removal.
  deletedIds_.insert(item.message.id);
  // The id is in deletedIds_ before this delete suspends; otherwise an event handled meanwhile
  // could store the message again, since upsert and storeNew skip only ids in that set.
  co_await database_->execute("messages", "DELETE FROM messages WHERE id = ?1", item.message.id);
  co_return true;
}

QCoro::Task<bool> ChatSync::cancel(std::string clientId) {
  auto self = shared_from_this();
  // Before anything else: from now on no pump sends the row until it is marked.
  cancelling_.insert(clientId);
  co_await started();
  const std::optional<OutboxRow> row = co_await database_->outboxRow(clientId);
  if (!row || row->cancelled) co_return false;
  co_await dropFile(*database_, clientId);
  // Zero attempts alone proves nothing: the pump sends first and counts afterwards, so a row just
  // sent can still read 0 while sentNow_ already has it.
  if (row->failed || (row->attempts == 0 && !sentNow_.contains(clientId))) {
    // The service never had it.
    co_await database_->execute("outbox", "DELETE FROM outbox WHERE client_id = ?1", clientId);
  } else {
    // It may have it: sent again, its acceptance becomes a deletion for both.
    co_await database_->execute("outbox", "UPDATE outbox SET cancelled = 1 WHERE client_id = ?1",
                                clientId);
    // Read again because sendItem refuses a row in cancelling_ that is not marked, and the earlier
    // copy lacks the mark. If the row already went out on this connection, sendItem declines and
    // the answer to that send settles it.
    const std::optional<OutboxRow> marked = co_await database_->outboxRow(clientId);
    if (marked && sendItem(*marked)) {
      std::vector<std::string> sent{clientId};
      co_await counted(*database_, sent);
    }
  }
  // The withdrawn row may have held later rows of its chat during its upload; gone or cancelled,
  // it no longer does.
  co_await pump(*database_);
  co_return true;
}

QCoro::Task<void> ChatSync::markRead(std::string chatId, std::int64_t seq) {
  auto self = shared_from_this();
  auto sent = readSent_.find(chatId);
  // Only a higher position is sent: after 7, a call with 5 or 7 ends here and 9 goes on. A chat
  // without an entry starts at 0.
  if (seq <= (sent == readSent_.end() ? 0 : sent->second)) co_return;
  ClientChatRead read{.chatId = chatId, .seq = seq};
  if (!sendEvent(ClientEvent{read})) co_return;  // the next call tries again
  // Set before the first suspension, so a second call with the same position does not send it
  // twice.
  readSent_[chatId] = seq;
  co_await started();
  // MAX keeps a further position that came from another device: a stored 12 stays 12 when 9 is
  // written.
  co_await database_->execute("cursors",
                              "INSERT INTO cursors (chat_id, read_seq) VALUES (?1, ?2) ON "
                              "CONFLICT (chat_id) DO UPDATE SET read_seq = MAX(read_seq, "
                              "excluded.read_seq)",
                              chatId, seq);
}

void ChatSync::typing(const std::string& chatId) {
  const std::int64_t now = clock_.nowMs();
  auto last = typingSent_.find(chatId);
  if (last != typingSent_.end() && now - last->second < kTypingEveryMs) return;
  ClientTyping event{.chatId = chatId};
  // The time is noted only when the event went out, so a failed send does not silence the next
  // one.
  if (sendEvent(ClientEvent{event})) typingSent_[chatId] = now;
}

// Like the two methods below, this neither queues nor stores anything: false means the event did
// not go out, and no later pump repeats it.
bool ChatSync::unclear(const std::string& id) {
  ClientMessageUnclear event{.id = id};
  return sendEvent(ClientEvent{event});
}

bool ChatSync::retranslate(const std::string& id) {
  ClientMessageRetranslate event{.id = id};
  return sendEvent(ClientEvent{event});
}

bool ChatSync::retryTranslation(const std::string& id) {
  ClientMessageRetry event{.id = id};
  return sendEvent(ClientEvent{event});
}

}  // namespace mirelvoss
