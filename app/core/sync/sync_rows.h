#pragma once
// Inside the sync engine: statements and row writes that more than one of its parts use,
// run on the database's worker (inside a batch).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/gen/wire.h"
#include "base/sql/sql_connection.h"
#include "base/sql/sql_database.h"

namespace mirelvoss::syncrows {

// Keeps a chat's newest messages: ?1 the chat, ?2 how many to keep, minus one.
inline constexpr const char* kTrimChat =
    "DELETE FROM messages WHERE chat_id = ?1 AND seq < (SELECT seq FROM messages WHERE chat_id = "
    "?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)";

// What the messages table keeps of a message's JSON in plain columns as well, for the
// overview's index: "senderId", "kind" and "call"."outcome", each when it is a text, else
// none. The migration of older files fills the columns by the same rule (database.cpp).
struct MessageColumns {
  std::optional<std::string> senderId{};
  std::optional<std::string> kind{};
  std::optional<std::string> callOutcome{};

  friend bool operator==(const MessageColumns&, const MessageColumns&) = default;
};
MessageColumns messageColumns(const Json& message);

// One message as it is to be stored.
struct MessageToStore {
  std::string id;
  std::string chatId;
  std::int64_t seq = 0;
  std::int64_t rev = 0;
  std::string json;  // the cache-safe JSON text
  std::optional<std::string> clientId{};
  MessageColumns columns{};  // of that JSON
};

// The row of a message as the service sent it, made cache-safe (copied only when that changes
// it). asReceived: the message's text as it came when that is exactly its encoding (see
// decodeJson), kept as the row's text when the message needs no change; else it is encoded.
MessageToStore messageToStore(const Json& message, std::optional<std::string> clientId,
                              std::string_view asReceived = {});

struct StoreOutcome {
  bool existed = false;  // a row with the id was there
  bool added = false;    // it was not, and now is
  bool older = false;    // the stored row has a higher revision: nothing was written
  std::optional<std::string> storedClientId;
};

// Inserts or replaces the row, unless the stored one has a higher revision or is the same;
// keeps the stored client id. onlyIfStored: a message not stored is not added.
// clientIdIfNew: the given client id is written only for a message not stored before.
StoreOutcome storeMessage(SqlConnection& c, const MessageToStore& message, bool onlyIfStored,
                          bool clientIdIfNew);

// Deletes the rows of the table whose column holds one of the ids, at most 500 ids per
// statement. Table and column are names from code.
QCoro::Task<void> deleteWhereIn(SqlExecutor& db, const char* table, const char* column,
                                std::vector<std::string> ids);

}  // namespace mirelvoss::syncrows
