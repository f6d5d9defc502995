/*
 * Turns a message's JSON into a row and writes it to the messages table, adding it, replacing what
 * is stored or leaving that alone. messageToStore comes first and reads ids, numbers and index
 * columns from one cache-safe JSON; storeMessage then chooses between insert, update and no write
 * by comparing revisions and contents. It reads and then writes on one connection, so no other
 * writer may come between its statements. deleteWhereIn stands apart and removes rows in batches
 * by key.
 */
#include "app/core/sync/sync_rows.h"

#include <algorithm>

#include "app/gen/cache_safe.h"
#include "app/gen/json_text.h"

namespace mirelvoss::syncrows {

namespace {

std::optional<std::string> textAt(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// As the wire's readers read it (3.0 is 3); 0 when absent or not a whole number.
std::int64_t integerAt(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() ? json::wholeNumber(*found).value_or(0) : 0;
}

}  // namespace

MessageColumns messageColumns(const Json& message) {
  MessageColumns columns{.senderId = textAt(message, "senderId"), .kind = textAt(message, "kind")};
  if (message.is_object()) {
    if (auto call = message.find("call"); call != message.end()) {
      columns.callOutcome = textAt(*call, "outcome");
    }
  }
  return columns;
}

MessageToStore messageToStore(const Json& message, std::optional<std::string> clientId,
                              std::string_view asReceived) {
  // Moves clientId out of the enclosing parameter, so it may run only once per call; both paths
  // below return straight from it.
  auto row = [&clientId](const Json& safe, std::string text) {
    return MessageToStore{.id = textAt(safe, "id").value_or(""),
                          .chatId = textAt(safe, "chatId").value_or(""),
                          .seq = integerAt(safe, "seq"),
                          .rev = integerAt(safe, "rev"),
                          .json = std::move(text),
                          .clientId = std::move(clientId),
                          .columns = messageColumns(safe)};
  };
  // The received text is dropped on this path: it still holds what cacheSafe changed, and the
  // stored text has to agree with the columns read from it.
  if (!isCacheSafe(message)) {
    const Json safe = cacheSafe(message);
    return row(safe, encodeJson(safe));
  }
  return row(message, asReceived.empty() ? encodeJson(message) : std::string(asReceived));
}

StoreOutcome storeMessage(SqlConnection& c, const MessageToStore& message, bool onlyIfStored,
                          bool clientIdIfNew) {
  StoreOutcome outcome;
  const MessageColumns& columns = message.columns;
  if (!onlyIfStored) {
    // Most messages arrive once: a new id is stored by this one statement, a stored one is
    // compared below.
    const std::int64_t inserted = c.execute(
        "INSERT INTO messages (id, chat_id, seq, rev, client_id, json, sender_id, kind, "
        "call_outcome) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (id) DO NOTHING",
        {message.id, message.chatId, message.seq, message.rev, SqlValue(message.clientId),
         message.json, SqlValue(columns.senderId), SqlValue(columns.kind),
         SqlValue(columns.callOutcome)});
    if (inserted > 0) {
      outcome.added = true;
      return outcome;
    }
  }
  const SqlRows rows = c.select(
      "SELECT rev, client_id, json, seq, chat_id FROM messages WHERE id = ?1", {message.id});
  if (!rows.empty()) {
    const SqlRow& row = rows.front();
    outcome.existed = true;
    // Only a strictly higher stored revision wins. With 5 stored, an arriving 4 stops here as
    // older, while another 5 goes on and replaces the row if its contents differ. On the older
    // path storedClientId is still none.
    if (row.integer(0) > message.rev) {
      outcome.older = true;
      return outcome;
    }
    outcome.storedClientId = row.get<std::optional<std::string>>(1);
    // The index columns are not compared because they derive from the JSON text, so equal text
    // means equal columns.
    if (row.text(2) == message.json && row.integer(3) == message.seq &&
        row.text(4) == message.chatId) {
      return outcome;
    }
  } else if (onlyIfStored) {
    return outcome;
  }
  // A stored client id wins over the given one. For a row found without one, clientIdIfNew leaves
  // it empty; otherwise the given id fills it.
  std::optional<std::string> clientId = outcome.storedClientId;
  if (!clientId && !(outcome.existed && clientIdIfNew)) clientId = message.clientId;
  c.execute(
      "INSERT INTO messages (id, chat_id, seq, rev, client_id, json, sender_id, kind, "
      "call_outcome) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (id) DO UPDATE SET "
      "chat_id = excluded.chat_id, seq = excluded.seq, rev = excluded.rev, client_id = "
      "excluded.client_id, json = excluded.json, sender_id = excluded.sender_id, kind = "
      "excluded.kind, call_outcome = excluded.call_outcome",
      {message.id, message.chatId, message.seq, message.rev, SqlValue(clientId), message.json,
       SqlValue(columns.senderId), SqlValue(columns.kind), SqlValue(columns.callOutcome)});
  outcome.added = !outcome.existed;
  return outcome;
}

// The ids are taken by value so that they live in the coroutine while it is suspended; table and
// column are bare pointers and must stay valid until it finishes. 1,200 ids become statements of
// 500, 500 and 200, and an empty list runs none.
QCoro::Task<void> deleteWhereIn(SqlExecutor& db, const char* table, const char* column,
                                std::vector<std::string> ids) {
  constexpr std::size_t kPerStatement = 500;
  for (std::size_t from = 0; from < ids.size(); from += kPerStatement) {
    const std::size_t count = std::min(kPerStatement, ids.size() - from);
    SqlParams params(ids.begin() + static_cast<std::ptrdiff_t>(from),
                     ids.begin() + static_cast<std::ptrdiff_t>(from + count));
    co_await db.execute(table,
                        std::string("DELETE FROM ") + table + " WHERE " + column + " IN (" +
                            sqlPlaceholders(count) + ")",
                        params);
  }
}

}  // namespace mirelvoss::syncrows
