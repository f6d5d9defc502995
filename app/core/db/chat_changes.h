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
// The hook runs on the database's worker thread, and so do the readers of since(), in batches.
// The chats whose thread rows (messages, outbox, outbox_files) changed are also kept for a
// reader on another thread that is told of each commit: the read-ahead cache of threads drops
// only those chats (threadsSince).

#include <cstdint>
#include <mutex>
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
  Stamp now() const;
  // The chats touched after the stamp.
  std::vector<std::string> since(Stamp stamp) const;
  // The chats whose messages, outbox rows or outbox files were touched after `seen`, which
  // moves on to the latest change. Any thread.
  std::vector<std::string> threadsSince(Stamp& seen) const;

 private:
  static void onRowChange(void* self, sqlite3* db, int op, const char* database, const char* table,
                          std::int64_t oldKey, std::int64_t newKey);
  void touch(const unsigned char* chatId, int size, bool thread);

  mutable std::mutex mutex_;
  Stamp stamp_ = 0;
  std::unordered_map<std::string, Stamp> touched_;
  std::unordered_map<std::string, Stamp> threads_;
};

}  // namespace mirelvoss
