#pragma once
// The SQL layer: one sqlite3 connection on a worker thread. Every statement is a message to
// that thread, so statements run one at a time in the order they were issued; each result
// comes back on the caller's event loop as a QCoro task.
//
//   SqlDatabase db({.file = path, .onOpen = migrate});     // opens at the first statement
//   SqlRows rows = co_await db.select("SELECT id FROM chats WHERE position < ?1", 10);
//   co_await db.execute("chats", "DELETE FROM chats WHERE id = ?1", id);
//   co_await db.transaction([&](SqlTransaction& tx) -> QCoro::Task<> {
//     auto row = co_await tx.selectOne("SELECT ... WHERE client_id = ?1", clientId);
//     co_await tx.execute("outbox", "UPDATE outbox SET failed = 1 WHERE client_id = ?1", clientId);
//   });
//   auto insert = [rows](SqlConnection& c) {                      // runs on the worker
//     for (const auto& r : rows) c.execute("INSERT INTO messages ...", {r.id, r.json});
//   };
//   co_await db.batch("messages", insert);
//   Subscription watch = db.watch(SqlTables("messages", "outbox"), "SELECT ... ?1", {chatId},
//                                 [](SqlRows rows) { ... });
//
// Rules:
// - g++ 12 destroys an aggregate or lambda temporary inside a co_await expression twice, and
//   cannot compile a braced list there: pass values as arguments, companions and functions
//   as named variables (the overloads that would take temporaries are deleted).
// - A call issues its statement at once (a task need not be awaited to run). Errors of
//   SQLite are thrown as SqlError with SQLite's message and code.
// - Every write names the tables it may change; a statement that writes another table is
//   refused (std::logic_error) before it runs. After a write commits, and only when it
//   changed rows, tablesChanged(tables) is emitted on the caller's event loop, before the
//   writer resumes. A transaction announces the union of its writes once, after COMMIT;
//   one that rolls back announces nothing.
// - transaction(body): body runs on the caller's loop, between BEGIN IMMEDIATE and COMMIT,
//   and issues its statements through the SqlTransaction it gets. Statements issued on the
//   database meanwhile wait until the transaction ends, so inside body never await the
//   database itself (it would wait for body). When body throws, or any statement of the
//   transaction fails (awaited or not), everything is rolled back and the first error is
//   thrown; statements issued after a failure do not run.
// - batch(tables, fn): fn runs on the worker thread with the connection, inside one
//   transaction (inside the current one on a SqlTransaction). Fast for many statements;
//   fn must not touch the caller's objects.
// - watch(...) runs a select now and again after every change announced for one of its
//   tables; changes that the run in flight already sees are not run again, so a burst of
//   writes re-runs it once. It must name every table it reads (checked). Destroying the
//   subscription stops it.
// - close() runs what was issued before it, then closes; later statements fail with
//   SqlError (code 21, "the database is closed"). The destructor does the same and waits.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "base/shared_future.h"
#include "base/sql/sql_call.h"
#include "base/sql/sql_connection.h"
#include "base/sql/sql_table.h"
#include "base/sql/sql_value.h"
#include "base/subscription.h"

namespace mirelvoss {

class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;

  // Arguments are the values of ?1, ?2, ... (see sqlParams). No braced lists here: g++ 12
  // cannot compile an initializer list inside a co_await expression.
  template <class... Args>
  QCoro::Task<SqlRows> select(std::string sql, Args&&... args) {
    return selectRows(std::move(sql), sqlParams(std::forward<Args>(args)...));
  }
  // The first row, if any.
  template <class... Args>
  QCoro::Task<std::optional<SqlRow>> selectOne(std::string sql, Args&&... args) {
    return selectFirst(std::move(sql), sqlParams(std::forward<Args>(args)...));
  }
  // A write that may change tables (and announces them when it changed rows).
  template <class... Args>
  QCoro::Task<SqlWrite> execute(SqlTables tables, std::string sql, Args&&... args) {
    return write(std::move(tables), std::move(sql), sqlParams(std::forward<Args>(args)...));
  }

  // fn(SqlConnection&) on the worker, in one transaction, writing only tables. fn is a named
  // variable (it is copied): g++ 12 destroys a lambda made inside a co_await expression twice.
  template <class F>
  auto batch(SqlTables tables, F& fn) -> QCoro::Task<std::invoke_result_t<F&, SqlConnection&>> {
    using R = std::invoke_result_t<F&, SqlConnection&>;
    auto unit = std::make_shared<detail::SqlCall<R>>(fn);
    unit->batch = true;
    unit->tables = std::move(tables).take();
    submit(unit);
    return detail::awaitCall<R>(std::move(unit));
  }

  // Typed tables (base/sql/sql_table.h). rest is the clause after the table, "WHERE
  // chat_id = ?1 ORDER BY seq", and args are its values.
  template <class Row, class C, class... Args>
  QCoro::Task<std::vector<Row>> selectFrom(const SqlTable<Row, C>& table, std::string rest,
                                           Args&&... args) {
    std::string sql = detail::selectSql(table.name, table.columns, rest);
    return run<std::vector<Row>>(
        {}, [sql, params = sqlParams(std::forward<Args>(args)...)](SqlConnection& c) {
          SqlRows rows = c.select(sql, params);
          std::vector<Row> result;
          result.reserve(rows.size());
          for (const SqlRow& row : rows) result.push_back(Row::fromRow(row));
          return result;
        });
  }
  template <class Row, class C, class... Args>
  QCoro::Task<std::optional<Row>> selectOneFrom(const SqlTable<Row, C>& table, std::string rest,
                                                Args&&... args) {
    std::string sql = detail::selectSql(table.name, table.columns, rest) + " LIMIT 1";
    return run<std::optional<Row>>({},
                                   [sql, params = sqlParams(std::forward<Args>(args)...)](
                                       SqlConnection& c) -> std::optional<Row> {
                                     SqlRows rows = c.select(sql, params);
                                     if (rows.empty()) return std::nullopt;
                                     return Row::fromRow(rows.front());
                                   });
  }
  //
  // A companion is passed as a named variable: g++ 12 destroys an aggregate temporary inside
  // a co_await expression twice, so the overloads for temporaries are deleted.
  template <class Row, class C>
  QCoro::Task<SqlWrite> insertInto(const SqlTable<Row, C>& table, const C&& values,
                                   SqlConflict conflict = SqlConflict::Abort) = delete;
  template <class Row, class C, class... Args>
  QCoro::Task<SqlWrite> update(const SqlTable<Row, C>& table, const C&& values, std::string rest,
                               Args&&... args) = delete;
  template <class Row, class C>
  QCoro::Task<SqlWrite> insertInto(const SqlTable<Row, C>& table, const C& values,
                                   SqlConflict conflict = SqlConflict::Abort) {
    SqlAssignments set;
    values.assign(set);
    SqlParams params;
    std::string sql = detail::insertSql(table.name, set, conflict, params);
    return write(table.name, std::move(sql), std::move(params));
  }
  // Sets the columns present in values on the rows that rest selects ("WHERE client_id =
  // ?1", its values in args).
  template <class Row, class C, class... Args>
  QCoro::Task<SqlWrite> update(const SqlTable<Row, C>& table, const C& values, std::string rest,
                               Args&&... args) {
    SqlAssignments set;
    values.assign(set);
    SqlParams params = sqlParams(std::forward<Args>(args)...);
    std::string sql = detail::updateSql(table.name, set, rest, params);
    return write(table.name, std::move(sql), std::move(params));
  }
  template <class Row, class C, class... Args>
  QCoro::Task<SqlWrite> deleteFrom(const SqlTable<Row, C>& table, std::string rest,
                                   Args&&... args) {
    std::string sql = std::string("DELETE FROM ") + table.name;
    if (!rest.empty()) sql += " " + rest;
    return write(table.name, std::move(sql), sqlParams(std::forward<Args>(args)...));
  }

 protected:
  // Hands a unit to the worker (or holds it back); never runs it on the caller's thread.
  virtual void submit(std::shared_ptr<detail::SqlUnit> unit) = 0;

  template <class T>
  QCoro::Task<T> run(SqlTables tables, std::function<T(SqlConnection&)> work) {
    auto unit = std::make_shared<detail::SqlCall<T>>(std::move(work));
    unit->tables = std::move(tables).take();
    submit(unit);
    return detail::awaitCall<T>(std::move(unit));
  }

 private:
  QCoro::Task<SqlRows> selectRows(std::string sql, SqlParams params);
  QCoro::Task<std::optional<SqlRow>> selectFirst(std::string sql, SqlParams params);
  QCoro::Task<SqlWrite> write(SqlTables tables, std::string sql, SqlParams params);
};

// The statements of one open transaction (see SqlDatabase::transaction).
class SqlTransaction final : public SqlExecutor {
 public:
  SqlTransaction(std::shared_ptr<detail::SqlCore> core, std::shared_ptr<detail::SqlTxState> state)
      : core_(std::move(core)), state_(std::move(state)) {}

  // body(part) inside a savepoint of this transaction, issuing its statements through part:
  // when body throws or one of its statements fails, what it wrote is rolled back and the
  // error is thrown here, while the transaction goes on. What it wrote is announced with the
  // transaction, after COMMIT. Opening and releasing cost no wait for the worker, so one
  // transaction can hold many small units that fail alone. A statement of body that body did
  // not await and that failed rolls the savepoint back and dooms the transaction. Savepoints
  // nest; while one is open, issue nothing through this transaction itself.
  template <class Body>
  auto savepoint(Body body)
      -> QCoro::Task<typename std::invoke_result_t<Body&, SqlTransaction&>::value_type>;

 protected:
  void submit(std::shared_ptr<detail::SqlUnit> unit) override;

 private:
  friend class SqlDatabase;
  std::shared_ptr<SqlTransaction> openSavepoint();
  void release(const std::shared_ptr<SqlTransaction>& part);
  QCoro::Task<void> rollbackTo(std::shared_ptr<SqlTransaction> part);

  std::shared_ptr<detail::SqlCore> core_;
  std::shared_ptr<detail::SqlTxState> state_;
};

template <class Body>
auto SqlTransaction::savepoint(Body body)
    -> QCoro::Task<typename std::invoke_result_t<Body&, SqlTransaction&>::value_type> {
  using R = typename std::invoke_result_t<Body&, SqlTransaction&>::value_type;
  std::shared_ptr<SqlTransaction> part = openSavepoint();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    try {
      co_await body(*part);
      release(part);
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
  } else {
    try {
      R result = co_await body(*part);
      release(part);
      co_return result;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  co_await rollbackTo(part);
  std::rethrow_exception(failure);
}

struct SqlDatabaseOptions {
  // The database file; its folder is created when missing.
  QString file;
  // Runs on the worker after the connection opens, before its first statement: schema,
  // migrations, pragmas. Its statements are not checked or announced.
  std::function<void(SqlConnection&)> onOpen;
  // A file that SQLite cannot read as a database (not one, or damaged beyond reading its
  // schema) is renamed to "<file>.unreadable" (its companions likewise) and a new file is
  // started; otherwise opening fails with SqlError.
  bool moveAsideUnreadable = false;
  // Told on the caller's loop what happened that the caller may want to log.
  std::function<void(const QString&)> onNotice;
  // When set: SQLite's folder for temporary files, set once per process before the first
  // connection opens.
  QString temporaryFolder;
};

class SqlDatabase : public QObject, public SqlExecutor {
  Q_OBJECT

 public:
  explicit SqlDatabase(SqlDatabaseOptions options, QObject* parent = nullptr);
  // Runs what was issued, closes the connection and waits for the worker.
  ~SqlDatabase() override;

  const QString& file() const;

  template <class Body>
  auto transaction(Body body)
      -> QCoro::Task<typename std::invoke_result_t<Body&, SqlTransaction&>::value_type>;

  // Runs sql now and after every change announced for one of tables, which must name every
  // table it reads; each result goes to onRows, each failure to onError.
  [[nodiscard]] Subscription watch(SqlTables tables, std::string sql, SqlParams params,
                                   std::function<void(SqlRows)> onRows,
                                   std::function<void(std::exception_ptr)> onError = {});
  // fn(changed) after every announcement that names one of tables.
  [[nodiscard]] Subscription onTablesChanged(SqlTables tables,
                                             std::function<void(const SqlTableSet&)> fn);

  // Closes once, after what was issued before; later calls wait for the same close.
  QCoro::Task<void> close();
  // close() was called.
  bool isClosed() const;

 signals:
  void tablesChanged(const QSet<QString>& tables);

 protected:
  void submit(std::shared_ptr<detail::SqlUnit> unit) override;

 private:
  friend class detail::SqlCore;

  struct Opened {
    std::shared_ptr<SqlTransaction> transaction;
    QCoro::Task<void> begun;
  };
  Opened begin();
  // Ends the transaction: COMMIT, or ROLLBACK when it is doomed; held statements follow.
  QCoro::Task<void> commit(std::shared_ptr<SqlTransaction> transaction);
  // Ends the transaction with ROLLBACK (nothing when it has ended); never throws.
  QCoro::Task<void> rollback(std::shared_ptr<SqlTransaction> transaction);

  std::shared_ptr<detail::SqlCore> core_;
  SharedFuture<void> closing_;
};

template <class Body>
auto SqlDatabase::transaction(Body body)
    -> QCoro::Task<typename std::invoke_result_t<Body&, SqlTransaction&>::value_type> {
  using R = typename std::invoke_result_t<Body&, SqlTransaction&>::value_type;
  Opened opened = begin();
  std::shared_ptr<SqlTransaction> tx = std::move(opened.transaction);
  co_await std::move(opened.begun);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    try {
      co_await body(*tx);
      co_await commit(tx);
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    co_await rollback(tx);
    std::rethrow_exception(failure);
  } else {
    try {
      R result = co_await body(*tx);
      co_await commit(tx);
      co_return result;
    } catch (...) {
      failure = std::current_exception();
    }
    co_await rollback(tx);
    std::rethrow_exception(failure);
  }
}

}  // namespace mirelvoss
