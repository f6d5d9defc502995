#pragma once
// A watched query that starts only once a future has completed: the reads of the store wait
// for the engine's start (the owner check, the trim) before their first query.
//
//   Subscription s = watchWhenReady(sync->startup(), database, "chats", "SELECT ...", {},
//                                   [](SqlRows rows) { ... }, [](std::exception_ptr e) { ... });

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/shared_future.h"
#include "base/sql/sql_database.h"
#include "base/subscription.h"

namespace mirelvoss {

// SqlDatabase::watch once ready has completed (an empty future counts as completed). A failed
// ready goes to onError and nothing is watched. Cancelling, also before then, ends it: no
// callback runs afterwards.
Subscription watchWhenReady(SharedFuture<void> ready, const std::shared_ptr<SqlDatabase>& database,
                            SqlTables tables, std::string sql, SqlParams params,
                            std::function<void(SqlRows)> onRows,
                            std::function<void(std::exception_ptr)> onError = {});

}  // namespace mirelvoss
