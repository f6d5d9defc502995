/*
 * Records which chats a connection's writes touch. SQLite calls onRowChange() before a row
 * changes; it finds the chat id by the table's column position and passes it to touch(), which
 * gives the chat the next stamp. Readers compare those stamps with one they kept earlier.
 */
#include "app/core/db/chat_changes.h"

#include <sqlite3.h>

#include <cstring>
#include <string_view>

namespace mirelvoss {

namespace {

// The column that holds the chat id in each table that says something about a chat; columns
// are only ever added at the end, so these places hold.
int chatColumnOf(const char* table) {
  const std::string_view name(table);
  if (name == "messages" || name == "outbox_files") return 1;
  if (name == "outbox") return 2;
  if (name == "cursors" || name == "chats") return 0;
  return -1;
}

}  // namespace

void ChatChanges::follow(SqlConnection& connection) {
  // SQLite keeps the bare pointer to this object, so it must stay alive for as long as the
  // connection can write.
  sqlite3_preupdate_hook(
      connection.handle(),
      [](void* self, sqlite3* db, int op, const char* database, const char* table,
         sqlite3_int64 oldKey,
         sqlite3_int64 newKey) { onRowChange(self, db, op, database, table, oldKey, newKey); },
      this);
}

std::vector<std::string> ChatChanges::since(Stamp stamp) const {
  std::vector<std::string> chats;
  // With chat A stamped 1, B 2 and A again 3, since(2) gives only A. The order of the result is
  // unspecified.
  for (const auto& [chatId, touched] : touched_) {
    if (touched > stamp) chats.push_back(chatId);
  }
  return chats;
}

void ChatChanges::onRowChange(void* self, sqlite3* db, int op, const char* database,
                              const char* table, std::int64_t, std::int64_t) {
  if (std::strcmp(database, "main") != 0) return;
  const int column = chatColumnOf(table);
  if (column < 0) return;
  auto* changes = static_cast<ChatChanges*>(self);
  auto stampValue = [changes](sqlite3_value* value) {
    if (value && sqlite3_value_type(value) == SQLITE_TEXT) {
      changes->touch(sqlite3_value_text(value), sqlite3_value_bytes(value));
    }
  };
  sqlite3_value* value = nullptr;
  // An insert has no old row and a delete no new one. An update reads both, so a row that moves
  // between chats stamps the two of them.
  if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, column, &value) == SQLITE_OK) {
    stampValue(value);
  }
  value = nullptr;
  if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, column, &value) == SQLITE_OK) {
    stampValue(value);
  }
}

void ChatChanges::touch(const unsigned char* chatId, int size) {
  touched_[std::string(reinterpret_cast<const char*>(chatId), static_cast<std::size_t>(size))] =
      ++stamp_;
}

}  // namespace mirelvoss
