#include "app/core/sync/sync_rows.h"

#include <algorithm>

namespace mirelvoss::syncrows {

StoreOutcome storeMessage(SqlConnection& c, const MessageToStore& message, bool onlyIfStored,
                          bool clientIdIfNew) {
  StoreOutcome outcome;
  const SqlRows rows = c.select(
      "SELECT rev, client_id, json, seq, chat_id FROM messages WHERE id = ?1", {message.id});
  if (!rows.empty()) {
    const SqlRow& row = rows.front();
    outcome.existed = true;
    if (row.integer(0) > message.rev) {
      outcome.older = true;
      return outcome;
    }
    outcome.storedClientId = row.get<std::optional<std::string>>(1);
    if (row.text(2) == message.json && row.integer(3) == message.seq &&
        row.text(4) == message.chatId) {
      return outcome;
    }
  } else if (onlyIfStored) {
    return outcome;
  }
  std::optional<std::string> clientId = outcome.storedClientId;
  if (!clientId && !(outcome.existed && clientIdIfNew)) clientId = message.clientId;
  c.execute(
      "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6) ON CONFLICT (id) DO UPDATE SET chat_id = excluded.chat_id, seq = excluded.seq, rev = "
      "excluded.rev, client_id = excluded.client_id, json = excluded.json",
      {message.id, message.chatId, message.seq, message.rev, SqlValue(clientId), message.json});
  outcome.added = !outcome.existed;
  return outcome;
}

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
