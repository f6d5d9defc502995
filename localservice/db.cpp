/*
 * Wraps one SQLite connection and keeps each SQL text's prepared statement in a map for reuse. A
 * Query borrows a statement from that map: it is bound, stepped and read, and its destructor
 * readies the statement for the next use. Failures to open, prepare, bind or step surface as
 * DbError. Queries must be gone before their Db, and two live queries must not have the same text,
 * since they would share one cursor and one set of bindings.
 */
#include "localservice/db.h"

#include <utility>

#include <sqlite3.h>

namespace mirelvoss::localservice {

Query::Query(Query&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Query::~Query() {
  if (!statement_) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Query& Query::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary string may be
  // bound.
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    db_->fail("bind");
  return *this;
}

Query& Query::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) db_->fail("bind");
  return *this;
}

Query& Query::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) db_->fail("bind");
  return *this;
}

bool Query::next() {
  // Do not call again after false: SQLite would start the statement over. A lock held past the
  // busy timeout ends in fail().
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->fail("step");
}

void Query::run() {
  while (next()) {
  }
}

std::optional<std::int64_t> Query::intOrNone() {
  // A NULL counts as nothing too: MAX() over no rows gives one row holding NULL, while COUNT(*)
  // gives 0.
  if (!next() || isNull(0)) return std::nullopt;
  return integer(0);
}

std::optional<std::string> Query::textOrNone() {
  if (!next()) return std::nullopt;
  return optText(0);
}

std::string Query::text(int column) const {
  const unsigned char* value = sqlite3_column_text(statement_, column);
  if (!value) return {};
  return std::string(reinterpret_cast<const char*>(value),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Query::optText(int column) const {
  // Checked before text() reads the column, since SQLite leaves the reported type undefined after
  // a conversion.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::int64_t Query::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool Query::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Db::Db(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // Copied before the close, because the message belongs to the handle, which can exist even
    // after a failed open.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open the state (" + message + ")");
  }
  sqlite3_busy_timeout(db_, 2000);
  exec("PRAGMA foreign_keys = ON");
}

Db::~Db() {
  // Statements go first: sqlite3_close refuses to close a connection that still has some.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void Db::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DbError("exec: " + message);
  }
}

Query Db::query(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return Query(*this, found->second);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail("prepare");
  statements_.emplace(sql, statement);
  return Query(*this, statement);
}

int Db::changes() const {
  return sqlite3_changes(db_);
}

void Db::fail(const char* what) const {
  throw DbError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

Db::Transaction::Transaction(Db& db) : db_(db) {
  // Takes the write lock now, so a competing writer shows up here and not halfway through.
  // Transactions do not nest: a second BEGIN throws.
  db_.exec("BEGIN IMMEDIATE");
}

Db::Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (const DbError&) {
    // Nothing more can be done; the connection rolls back on its own when it closes.
  }
}

void Db::Transaction::commit() {
  db_.exec("COMMIT");
  // Reached only when COMMIT succeeded; if it throws, the destructor still tries to roll back.
  done_ = true;
}

}  // namespace mirelvoss::localservice
