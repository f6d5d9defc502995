#pragma once
// Internals of base/sql: the caller-side state of one database. Statements go to the worker
// in the order they are submitted, except that while a transaction is open, statements from
// outside it are held back and follow its end in their order.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <QPointer>

#include "base/sql/sql_call.h"
#include "base/sql/sql_database.h"

namespace mirelvoss::detail {

class SqlWorker;
class SqlWatch;

class SqlCore : public std::enable_shared_from_this<SqlCore> {
 public:
  SqlCore(SqlDatabaseOptions options, SqlDatabase* owner);
  ~SqlCore();

  // A statement of the database itself.
  void submit(std::shared_ptr<SqlUnit> unit);
  // A statement of the open transaction tx.
  void submitIn(const std::shared_ptr<SqlTxState>& tx, std::shared_ptr<SqlUnit> unit);
  // Ends tx with finish (COMMIT or ROLLBACK; none when BEGIN failed) and lets the held
  // statements go.
  void endTransaction(const std::shared_ptr<SqlTxState>& tx, std::shared_ptr<SqlUnit> finish);
  // A write committed: watches re-run, tablesChanged goes out.
  void announce(const SqlTableSet& tables, std::uint64_t order);
  void addWatch(const std::shared_ptr<SqlWatch>& watch);
  // Fails what is held, closes after what the worker has, and waits for it.
  void shutdown();

  bool closed() const { return closed_; }
  const SqlDatabaseOptions& options() const { return options_; }

 private:
  void toWorker(std::shared_ptr<SqlUnit> unit);

  const SqlDatabaseOptions options_;
  QPointer<SqlDatabase> owner_;
  std::shared_ptr<SqlWorker> worker_;
  std::uint64_t nextOrder_ = 1;
  std::shared_ptr<SqlTxState> activeTx_;
  bool closed_ = false;   // close() was called: no new statements
  bool stopped_ = false;  // the close went to the worker: nothing follows it
  std::deque<std::shared_ptr<SqlUnit>> held_;
  std::vector<std::weak_ptr<SqlWatch>> watches_;
};

}  // namespace mirelvoss::detail
