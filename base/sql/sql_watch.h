#pragma once
// Internals of base/sql: a watched select (SqlDatabase::watch). One run is in flight at a
// time; a change that the run in flight already sees (it was written before the run went to
// the worker) is not run again, and any number of later changes lead to one more run.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/sql/sql_call.h"
#include "base/sql/sql_value.h"

namespace mirelvoss::detail {

class SqlWatch : public std::enable_shared_from_this<SqlWatch> {
 public:
  SqlWatch(std::weak_ptr<SqlCore> core, std::string sql, SqlParams params, SqlTableSet tables,
           std::function<void(SqlRows)> onRows, std::function<void(std::exception_ptr)> onError)
      : core_(std::move(core)),
        sql_(std::move(sql)),
        params_(std::move(params)),
        tables_(std::move(tables)),
        onRows_(std::move(onRows)),
        onError_(std::move(onError)) {}

  void start() { runNow(); }
  void stop() { active_ = false; }
  bool active() const { return active_; }
  // tables were changed by the write at order.
  void changed(const SqlTableSet& tables, std::uint64_t order);

 private:
  void schedule();
  void runNow();
  void finished();

  std::weak_ptr<SqlCore> core_;
  const std::string sql_;
  const SqlParams params_;
  const SqlTableSet tables_;
  std::function<void(SqlRows)> onRows_;
  std::function<void(std::exception_ptr)> onError_;
  bool active_ = true;
  bool scheduled_ = false;
  bool dirty_ = false;
  std::shared_ptr<SqlCall<SqlRows>> inflight_;
};

}  // namespace mirelvoss::detail
