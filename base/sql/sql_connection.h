#pragma once
// One sqlite3 connection, used on the database's worker thread only (SqlDatabase owns it;
// SqlExecutor::batch hands it to a function that runs there).
//
//   connection.execute("INSERT INTO messages (id, chat_id) VALUES (?1, ?2)", {id, chatId});
//   SqlRows rows = connection.select("SELECT seq FROM messages WHERE chat_id = ?1", {chatId});
//
// Statements are prepared once and kept in a small cache keyed by their text. Every
// parameter is bound (the count must match the statement's variables); one text holds one
// statement. While a job runs, the connection knows the tables it may write: a statement
// that inserts into, updates or deletes from another table throws std::logic_error before
// it runs, so a write can never skip its change notification. Transactions belong to the
// layer: BEGIN, COMMIT, ROLLBACK and SAVEPOINT in a statement throw std::logic_error too.

#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QString>

#include "base/sql/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mirelvoss {

class SqlConnection {
 public:
  // Opens the file, creating it when missing. Throws SqlError.
  static std::unique_ptr<SqlConnection> open(const QString& file);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  SqlRows select(std::string_view sql, std::span<const SqlValue> params = {});
  SqlRows select(std::string_view sql, std::initializer_list<SqlValue> params) {
    return select(sql, std::span<const SqlValue>(params.begin(), params.size()));
  }
  // Runs a statement to its end and returns the rows it changed.
  std::int64_t execute(std::string_view sql, std::span<const SqlValue> params = {});
  std::int64_t execute(std::string_view sql, std::initializer_list<SqlValue> params) {
    return execute(sql, std::span<const SqlValue>(params.begin(), params.size()));
  }

  std::int64_t lastInsertId() const;
  // Rows changed since the connection opened; a unit of work that leaves it unchanged
  // changed nothing.
  std::int64_t totalChanges() const;
  bool inTransaction() const;

  // For the layer: the tables the current job may write (nullptr: no check), and whether
  // transaction control is allowed (the layer's own BEGIN and COMMIT).
  void setWritable(const SqlTableSet* tables) { writable_ = tables; }
  void setControl(bool allowed) { control_ = allowed; }
  // The tables a statement reads, as SQLite reports them (lower case).
  const std::vector<QString>& tablesRead(std::string_view sql);

  // Finalizes the cached statements and closes; throws SqlError when SQLite refuses.
  void close();
  sqlite3* handle() const { return db_; }

 private:
  struct Statement {
    sqlite3_stmt* stmt = nullptr;
    std::vector<QString> writes;  // tables it inserts into, updates or deletes from
    std::vector<QString> reads;
    bool control = false;  // BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE
    int variables = 0;
    std::list<std::string>::iterator age;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Tracking {
    std::vector<QString> writes;
    std::vector<QString> reads;
    bool control = false;
  };

  explicit SqlConnection(sqlite3* db);
  Statement& prepare(std::string_view sql);
  void bindAll(Statement& statement, std::span<const SqlValue> params);
  void check(const Statement& statement, std::string_view sql) const;
  [[noreturn]] void fail(int code) const;
  static int authorize(void* self, int action, const char* a, const char* b, const char* c,
                       const char* d);

  sqlite3* db_;
  std::unordered_map<std::string, Statement, Hash, std::equal_to<>> cache_;
  std::list<std::string> ages_;  // most recently used first
  Tracking* tracking_ = nullptr;
  const SqlTableSet* writable_ = nullptr;
  bool control_ = false;
};

}  // namespace mirelvoss
