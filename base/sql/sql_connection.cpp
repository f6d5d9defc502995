/*
 * Wraps one sqlite3 handle so that a statement text is compiled once, judged against what the
 * current job may do, bound and then stepped to its end. While SQLite compiles, the authorizer
 * callback collects the tables touched; these lists stay with the cached statement, so later runs
 * are judged without compiling again. Reading and writing share the path prepare, check, bindAll,
 * step, and a guard resets the statement afterwards. The verdict depends on what setWritable and
 * setControl last stored, so both must be set before a statement runs.
 */
#include "base/sql/sql_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace mirelvoss {

namespace {

// Enough for every fixed statement of the application; lists of ids of many lengths
// take turns in the rest.
constexpr std::size_t kCachedStatements = 96;

// An empty rest passes, as does the " " left after "SELECT 1; ". A comment after the semicolon
// counts as a second statement and is refused.
bool isTrailingNoise(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
  });
}

QString tableName(const char* name) {
  return QString::fromUtf8(name).toLower();
}

// SQLite's own tables, and the table-valued functions that SQLite reports as tables read.
bool isInternal(const char* name) {
  // CREATE TABLE reports an insert into sqlite_master; leaving such names out lets schema
  // statements pass the write check.
  std::string_view table(name);
  return table.starts_with("sqlite_") || table.starts_with("pragma_") || table == "json_each" ||
         table == "json_tree";
}

// SQLite reports a read once per column: "SELECT id, seq FROM messages" arrives here twice and is
// listed once.
void addOnce(std::vector<QString>& list, const char* name) {
  if (!name || isInternal(name)) return;
  QString table = tableName(name);
  if (std::find(list.begin(), list.end(), table) == list.end()) list.push_back(std::move(table));
}

// The exact lookup is the quick path. The scan catches a caller's "Messages" against the
// lower-case "messages" that tableName() produces.
bool names(const SqlTableSet& tables, const QString& table) {
  if (tables.contains(table)) return true;
  for (const QString& named : tables) {
    if (named.compare(table, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Resets the statement when a run ends, however it ends.
class ResetGuard {
 public:
  explicit ResetGuard(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // Runs during unwinding too, after fail() has copied the error message. Without the reset, the
  // next bindAll() on the cached statement would be refused.
  ~ResetGuard() { sqlite3_reset(stmt_); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

std::unique_ptr<SqlConnection> SqlConnection::open(const QString& file) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own lock, so the connection must not be used by two threads at once.
  // EXRESCODE makes return codes extended: a failed read gives 266, whose primary code is 10.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(file.toUtf8().constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the message and still
    // has to be closed, in that order.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw SqlError(rc, message);
  }
  return std::unique_ptr<SqlConnection>(new SqlConnection(db));
}

SqlConnection::SqlConnection(sqlite3* db) : db_(db) {
  // SQLite keeps this pointer for its callbacks, so the object must stay at its address.
  sqlite3_set_authorizer(db_, &SqlConnection::authorize, this);
}

SqlConnection::~SqlConnection() {
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement.stmt);
  if (db_) sqlite3_close_v2(db_);
}

void SqlConnection::close() {
  // sqlite3_close refuses while prepared statements exist, so the cache goes first. If it still
  // refuses, db_ stays set and the destructor closes the handle.
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement.stmt);
  cache_.clear();
  ages_.clear();
  if (!db_) return;
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(db_));
  db_ = nullptr;
}

// Never denies anything: it only records, and check() decides at each run. For the row actions,
// the first name is the table. Tables written by triggers are reported as well, so they must also
// be named by the job.
int SqlConnection::authorize(void* self, int action, const char* a, const char*, const char*,
                             const char*) {
  Tracking* tracking = static_cast<SqlConnection*>(self)->tracking_;
  if (!tracking) return SQLITE_OK;  // a statement re-prepared after a schema change
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      addOnce(tracking->writes, a);
      break;
    case SQLITE_READ:
      addOnce(tracking->reads, a);
      break;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      tracking->control = true;
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// The message belongs to the latest call on the handle, so call this before any other sqlite3
// call.
void SqlConnection::fail(int code) const {
  throw SqlError(code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
}

// The returned reference lives in the cache: it holds until a later prepare() evicts the entry or
// close() empties the cache.
SqlConnection::Statement& SqlConnection::prepare(std::string_view sql) {
  if (!db_) throw SqlError(kSqlMisuse, "the database is closed");
  if (auto found = cache_.find(sql); found != cache_.end()) {
    // splice moves the list node itself, so the iterator stored in the entry stays valid.
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second;
  }
  Tracking tracking;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  tracking_ = &tracking;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  // tracking_ points at a local. It is cleared before any throw below, so that a statement SQLite
  // recompiles later cannot write through it.
  tracking_ = nullptr;
  if (rc != SQLITE_OK) fail(rc);
  // SQLite reports success without a statement for text that is empty or only a comment.
  if (!stmt) throw std::logic_error("no SQL statement in \"" + std::string(sql) + "\"");
  std::string_view rest = tail ? sql.substr(tail - sql.data()) : std::string_view();
  if (!isTrailingNoise(rest)) {
    sqlite3_finalize(stmt);
    throw std::logic_error("one SQL statement at a time: \"" + std::string(sql) + "\"");
  }
  // Making room before inserting keeps the cache at 96 entries at most. The map entry goes first,
  // because its key is looked up through the list's last node.
  if (cache_.size() >= kCachedStatements) {
    auto oldest = cache_.find(ages_.back());
    sqlite3_finalize(oldest->second.stmt);
    cache_.erase(oldest);
    ages_.pop_back();
  }
  ages_.emplace_front(sql);
  Statement statement{stmt,
                      std::move(tracking.writes),
                      std::move(tracking.reads),
                      tracking.control,
                      sqlite3_bind_parameter_count(stmt),
                      ages_.begin()};
  return cache_.emplace(ages_.front(), std::move(statement)).first->second;
}

void SqlConnection::check(const Statement& statement, std::string_view sql) const {
  if (statement.control && !control_) {
    throw std::logic_error("transactions go through the database, not a statement: \"" +
                           std::string(sql) + "\"");
  }
  // A null pointer means no check, while an empty set forbids writes to any application table.
  if (!writable_) return;
  for (const QString& table : statement.writes) {
    if (!names(*writable_, table)) {
      throw std::logic_error("a write to \"" + table.toStdString() +
                             "\" that the statement's tables do not name: \"" + std::string(sql) +
                             "\"");
    }
  }
}

void SqlConnection::bindAll(Statement& statement, std::span<const SqlValue> params) {
  // The count is the highest variable number: "a = ?1 OR b = ?1" takes one value.
  if (static_cast<int>(params.size()) != statement.variables) {
    throw std::logic_error("the statement has " + std::to_string(statement.variables) +
                           " variables, got " + std::to_string(params.size()) + " values");
  }
  sqlite3_stmt* stmt = statement.stmt;
  for (int i = 0; i < statement.variables; ++i) {
    const SqlValue& value = params[i];
    int rc = SQLITE_OK;
    switch (value.type()) {
      case SqlValue::Type::Null:
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case SqlValue::Type::Integer:
        rc = sqlite3_bind_int64(stmt, i + 1, value.toInteger());
        break;
      case SqlValue::Type::Real:
        rc = sqlite3_bind_double(stmt, i + 1, value.toReal());
        break;
      case SqlValue::Type::Text: {
        const std::string& text = value.toText();
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so params must outlive the
        // run. Old pointers stay bound after a reset, but every variable is bound anew before the
        // next step.
        rc = sqlite3_bind_text64(stmt, i + 1, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case SqlValue::Type::Blob: {
        const QByteArray& bytes = value.toBlob();
        // Binding a null pointer would store NULL; a zeroblob of length 0 stays an empty blob.
        rc = bytes.isEmpty()
                 ? sqlite3_bind_zeroblob(stmt, i + 1, 0)
                 : sqlite3_bind_blob64(stmt, i + 1, bytes.constData(),
                                       static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC);
        break;
      }
    }
    if (rc != SQLITE_OK) fail(rc);
  }
}

SqlRows SqlConnection::select(std::string_view sql, std::span<const SqlValue> params) {
  Statement& statement = prepare(sql);
  check(statement, sql);
  bindAll(statement, params);
  sqlite3_stmt* stmt = statement.stmt;
  ResetGuard reset(stmt);

  const int count = sqlite3_column_count(stmt);
  // One list of names is shared by the rows of the result.
  auto columns = std::make_shared<std::vector<std::string>>();
  columns->reserve(count);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    columns->emplace_back(name ? name : "");
  }
  SqlRows rows;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc);
    std::vector<SqlValue> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_FLOAT:
          values.emplace_back(sqlite3_column_double(stmt, i));
          break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, as SQLite may convert the value first. Both are
          // copied, because the next step invalidates the pointer.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          values.emplace_back(std::string(text, sqlite3_column_bytes(stmt, i)));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
          values.emplace_back(SqlBlob{QByteArray(data, sqlite3_column_bytes(stmt, i))});
          break;
        }
        default:
          values.emplace_back();
          break;
      }
    }
    rows.emplace_back(columns, std::move(values));
  }
  return rows;
}

std::int64_t SqlConnection::execute(std::string_view sql, std::span<const SqlValue> params) {
  Statement& statement = prepare(sql);
  check(statement, sql);
  bindAll(statement, params);
  ResetGuard reset(statement.stmt);
  for (;;) {
    int rc = sqlite3_step(statement.stmt);
    if (rc == SQLITE_DONE) break;
    // Rows from a RETURNING clause are stepped over and dropped.
    if (rc != SQLITE_ROW) fail(rc);
  }
  // Leaves out rows changed by triggers or foreign key actions, which totalChanges() includes.
  return sqlite3_changes64(db_);
}

// The list belongs to the cached statement, so copy it before preparing others.
const std::vector<QString>& SqlConnection::tablesRead(std::string_view sql) {
  return prepare(sql).reads;
}

std::int64_t SqlConnection::lastInsertId() const {
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

std::int64_t SqlConnection::totalChanges() const {
  return db_ ? sqlite3_total_changes64(db_) : 0;
}

// SQLite switches autocommit off for as long as a transaction is open.
bool SqlConnection::inTransaction() const {
  return db_ && sqlite3_get_autocommit(db_) == 0;
}

}  // namespace mirelvoss
