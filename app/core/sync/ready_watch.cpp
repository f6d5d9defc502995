/*
 * Chains two waits, first for the future and then for the query, through one ReadyWatch that the
 * returned Subscription keeps alive, while the callbacks hold it weakly and test active before
 * they report.
 */
#include "app/core/sync/ready_watch.h"

namespace mirelvoss {

namespace {

struct ReadyWatch {
  bool active = true;
  Subscription query;
  std::function<void(SqlRows)> onRows;
  std::function<void(std::exception_ptr)> onError;

  void fail(const std::exception_ptr& error) const {
    if (active && onError) onError(error);
  }
};

}  // namespace

Subscription watchWhenReady(SharedFuture<void> ready, const std::shared_ptr<SqlDatabase>& database,
                            SqlTables tables, std::string sql, SqlParams params,
                            std::function<void(SqlRows)> onRows,
                            std::function<void(std::exception_ptr)> onError) {
  auto state = std::make_shared<ReadyWatch>();
  state->onRows = std::move(onRows);
  state->onError = std::move(onError);
  if (!ready.isValid()) ready = SharedFuture<void>::ready();
  std::weak_ptr<ReadyWatch> weak = state;
  std::weak_ptr<SqlDatabase> weakDatabase = database;
  ready.onFinished([weak, weakDatabase, ready, tables = std::move(tables), sql = std::move(sql),
                    params = std::move(params)]() mutable {
    // A wait still pending keeps neither the watch nor the database alive; if either is gone by
    // now, it ends without calling onRows or onError.
    std::shared_ptr<ReadyWatch> watch = weak.lock();
    std::shared_ptr<SqlDatabase> db = weakDatabase.lock();
    if (!watch || !watch->active || !db) return;
    if (ready.hasError()) {
      watch->fail(ready.error());
      return;
    }
    // onRows must be set: unlike onError, it is called without a test for empty.
    auto rows = [weak](SqlRows result) {
      std::shared_ptr<ReadyWatch> w = weak.lock();
      if (w && w->active) w->onRows(std::move(result));
    };
    auto failed = [weak](std::exception_ptr error) {
      if (std::shared_ptr<ReadyWatch> w = weak.lock()) w->fail(error);
    };
    watch->query = db->watch(std::move(tables), std::move(sql), std::move(params), rows, failed);
  });
  return Subscription([state] {
    // Cancelled before ready completes, query is still empty and there is nothing to cancel in it;
    // the flag is what stops the later callback from starting the query.
    state->active = false;
    state->query.cancel();
  });
}

}  // namespace mirelvoss
