#pragma once
// Which chats the writes of the store touched, so that a read of every chat's state can read
// again only the chats that changed. SQLite tells the connection of every row it is about to
// insert, update or delete (its pre-update hook); the chat of each row of messages, outbox,
// outbox_files, cursors and chats is stamped with a counter that only grows. Writes that roll back
// stay stamped: a reader reads those chats again for nothing, never misses one.
//
//   changes->follow(connection);                               // once per connection
//   ChatChanges::Stamp seen = changes->now();                   // in a batch, on the worker
//   for (const std::string& chatId : changes->since(seen)) ...
//
// Everything runs on the database's worker thread: the hook there, the readers in batches.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/sql/sql_connection.h"

namespace mirelvoss {

class ChatChanges {
 public:
  using Stamp = std::uint64_t;

  // Stamps the chats of the rows the connection writes from now on.
  void follow(SqlConnection& connection);
  // The stamp of the latest change; 0 before any.
  Stamp now() const { return stamp_; }
  // The chats touched after the stamp.
  std::vector<std::string> since(Stamp stamp) const;

 private:
  static void onRowChange(void* self, sqlite3* db, int op, const char* database, const char* table,
                          std::int64_t oldKey, std::int64_t newKey);
  void touch(const unsigned char* chatId, int size);

  Stamp stamp_ = 0;
  std::unordered_map<std::string, Stamp> touched_;
};

}  // namespace mirelvoss
