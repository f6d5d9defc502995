/*
 * Carries SQL work from the caller's event loop to one worker thread and brings the results back.
 * SqlCore numbers each unit as it hands it to SqlWorker, which runs units in queue order on a
 * connection opened on first need, then posts the results to the loop, where deliver() notes the
 * changed tables and resumes the waiter. While a transaction is open, units from outside it wait
 * in held_ and go out behind its COMMIT or ROLLBACK. Both threads share SqlTxState but divide its
 * fields: the worker records the failure, the caller's thread the end and the changed tables. A
 * transaction's changes are announced only once its COMMIT has succeeded.
 */
#include "base/sql/sql_database.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtGlobal>

#include "base/async.h"
#include "base/sql/sql_core.h"
#include "base/sql/sql_watch.h"

namespace mirelvoss {
namespace detail {

namespace {

std::exception_ptr closedError() {
  return std::make_exception_ptr(SqlError(kSqlMisuse, "the database is closed"));
}

// The unit fails without reaching the worker; its result still arrives on the loop.
void reject(std::shared_ptr<SqlUnit> unit, std::exception_ptr error) {
  unit->fail(std::move(error));
  // Posted, not called: a resumed caller could submit or close at once, in the middle of
  // shutdown()'s walk over held_.
  postToLoop([unit] { unit->deliver(); });
}

void setTemporaryFolderOnce(const QString& folder) {
  static std::once_flag once;
  // An empty folder returns before call_once, so it does not use up the single chance. The setting
  // is global to the process: the first database that names a folder decides for the others.
  if (folder.isEmpty()) return;
  std::call_once(once, [&folder] {
    sqlite3_temp_directory =
        sqlite3_mprintf("%s", QDir::toNativeSeparators(folder).toUtf8().constData());
  });
}

std::filesystem::path fsPath(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

// The empty suffix is the database file itself, so one loop moves it and its side files.
const char* const kCompanions[] = {"", "-wal", "-shm", "-journal"};

// How long the worker stays awake for the next statement before it sleeps.
constexpr int kSpinUs = 50;

}  // namespace

// The worker thread: its queue, its connection, and the results on their way back.
class SqlWorker : public std::enable_shared_from_this<SqlWorker> {
 public:
  explicit SqlWorker(SqlDatabaseOptions options) : options_(std::move(options)) {}
  ~SqlWorker() {
    if (thread_.joinable()) {
      // The thread holds a reference to the worker, so the last one may be dropped on that very
      // thread, where join() would wait for itself.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

  void start() {
    // The thread keeps the worker alive until loop() returns, which happens only after a Close
    // unit.
    thread_ = std::thread([self = shared_from_this()] { self->loop(); });
  }
  void push(std::shared_ptr<SqlUnit> unit) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(unit));
      // Mirrors the length of queue_, so that loop() can poll for work without taking the lock.
      queued_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_one();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::shared_ptr<SqlUnit> unit;
      {
        // A caller that awaits one statement after another sends the next within a few
        // microseconds: stay awake briefly before sleeping on the condition.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
        while (std::chrono::steady_clock::now() < until) {
          if (queued_.load(std::memory_order_acquire) > 0) break;
          std::this_thread::yield();
        }
        std::unique_lock lock(mutex_);
        // The predicate looks at the queue under the lock, so a push that lands between the
        // polling and this wait is not missed.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        queued_.fetch_sub(1, std::memory_order_relaxed);
        unit = std::move(queue_.front());
        queue_.pop_front();
      }
      // A Close without a connection succeeds with nothing to do. The connection is dropped before
      // finish(), so the file is released, even after a failed close, by the time the caller hears
      // of it.
      if (unit->kind == SqlUnit::Kind::Close) {
        if (connection_) unit->run(*connection_);
        connection_.reset();
        finish(std::move(unit));
        return;
      }
      if (!connection_) {
        try {
          connection_ = openConnection();
        } catch (...) {
          // Only this unit gets the error. connection_ stays null, so the next unit tries to open
          // again.
          unit->fail(std::current_exception());
        }
      }
      if (connection_) unit->run(*connection_);
      finish(std::move(unit));
    }
  }

  // Makes at most two attempts. The first may end with the file moved aside, by its header or by
  // the first query; the second then starts a new file, and its errors go to the caller.
  std::unique_ptr<SqlConnection> openConnection() {
    setTemporaryFolderOnce(options_.temporaryFolder);
    // A name such as ":memory:" has no folder to create.
    if (!options_.file.startsWith(':')) QDir().mkpath(QFileInfo(options_.file).absolutePath());
    // A file that does not even start as a database goes aside before SQLite opens it: SQLite
    // would otherwise treat a journal beside it as its own and might discard it.
    if (options_.moveAsideUnreadable && !looksLikeADatabase(options_.file)) {
      setAside(QStringLiteral("file is not a database"));
    }
    auto connection = SqlConnection::open(options_.file);
    try {
      prepare(*connection);
      return connection;
    } catch (const SqlError& error) {
      const bool unreadable =
          error.primaryCode() == kSqlNotADb || error.primaryCode() == kSqlCorrupt;
      // Other errors, such as a busy file, leave the file where it is.
      if (!options_.moveAsideUnreadable || !unreadable) throw;
      // The handle must be closed before the rename: Windows refuses to move an open file, and
      // SQLite may still touch the side files while closing.
      connection.reset();
      setAside(QString::fromUtf8(error.what()));
    }
    connection = SqlConnection::open(options_.file);
    prepare(*connection);
    return connection;
  }

  // Empty or missing (a new database), or starting with SQLite's header.
  static bool looksLikeADatabase(const QString& file) {
    // The length is given because the 16th byte is a NUL, which would otherwise end the text at
    // 15. A shorter file gives a short read and compares unequal.
    static const QByteArray kHeader("SQLite format 3\0", 16);
    QFile f(file);
    if (!f.exists() || f.size() == 0) return true;
    if (!f.open(QIODevice::ReadOnly)) return true;  // SQLite will say what is wrong
    return f.read(kHeader.size()) == kHeader;
  }

  void setAside(const QString& reason) {
    QString aside = moveAside();
    notice(QStringLiteral("the database file could not be read (%1): kept it as %2 and "
                          "started a new one")
               .arg(reason, QFileInfo(aside).fileName()));
  }

  void prepare(SqlConnection& connection) {
    // Lets onOpen run transactions of its own. No writable set is in force here either, so it may
    // write to any table. If something throws, control stays on, but openConnection() then
    // discards the connection.
    connection.setControl(true);
    // Reads the header and the schema: a file that is not a database fails here.
    connection.select("SELECT count(*) FROM sqlite_schema");
    if (options_.onOpen) options_.onOpen(connection);
    connection.setControl(false);
  }

  // Renames the file and its companions to "<file>.unreadable..." (replacing an older one).
  QString moveAside() {
    const QString aside = options_.file + QStringLiteral(".unreadable");
    for (const char* suffix : kCompanions) {
      auto from = fsPath(options_.file + QString::fromLatin1(suffix));
      auto to = fsPath(aside + QString::fromLatin1(suffix));
      // Removed even when there is nothing to move in its place: an older "-wal" left beside the
      // newly moved file would be taken for its journal. The suffix goes last, as in
      // "a.db.unreadable-wal", so the moved files still belong together.
      std::filesystem::remove(to);
      if (std::filesystem::exists(from)) std::filesystem::rename(from, to);
    }
    return aside;
  }

  void notice(const QString& text) {
    if (!options_.onNotice) return;
    // Captures a copy of the function, so the notice does not depend on the worker still existing.
    postToLoop([onNotice = options_.onNotice, text] { onNotice(text); });
  }

  void finish(std::shared_ptr<SqlUnit> unit) {
    bool wake = false;
    {
      std::lock_guard lock(inboxMutex_);
      // Only the first result into an empty inbox posts a drain, which goes on until the inbox is
      // empty. Three units finished before the loop gets to run cost one post.
      wake = inbox_.empty();
      inbox_.push_back(std::move(unit));
    }
    if (wake) postToLoop([self = shared_from_this()] { self->drain(); });
  }

  // One result at a time, in run order, even when a resumed caller spins a nested loop.
  void drain() {
    for (;;) {
      std::shared_ptr<SqlUnit> unit;
      {
        std::lock_guard lock(inboxMutex_);
        if (inbox_.empty()) return;
        unit = std::move(inbox_.front());
        inbox_.pop_front();
      }
      try {
        // Called without the lock, so the worker can add results meanwhile and a nested drain()
        // can take the next one. Exceptions stop here, or the results behind this one would be
        // stranded.
        unit->deliver();
      } catch (const std::exception& e) {
        qWarning("sql: a result's receiver threw: %s", e.what());
      } catch (...) {
        qWarning("sql: a result's receiver threw");
      }
    }
  }

  const SqlDatabaseOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<SqlUnit>> queue_;
  std::atomic<int> queued_{0};
  std::thread thread_;
  std::unique_ptr<SqlConnection> connection_;  // worker thread only
  std::mutex inboxMutex_;
  std::deque<std::shared_ptr<SqlUnit>> inbox_;
};

void SqlUnit::run(SqlConnection& connection) noexcept {
  // BEGIN, COMMIT and ROLLBACK of a whole transaction carry no tx, so they run even when it is
  // doomed.
  if (tx) {
    if (std::exception_ptr doomed = tx->doom()) {
      error_ = doomed;  // a doomed transaction runs nothing more
      return;
    }
  }
  // Comparing totals also catches rows changed by triggers and by several statements in one
  // function.
  const std::int64_t before = connection.totalChanges();
  connection.setWritable(&tables);
  connection.setControl(controls);
  try {
    if (ownTransaction) {
      connection.setControl(true);
      connection.execute("BEGIN IMMEDIATE");
      // Control is off again while the function runs, so it cannot commit or roll back the
      // transaction around it.
      connection.setControl(controls);
      invoke(connection);
      connection.setControl(true);
      connection.execute("COMMIT");
    } else {
      invoke(connection);
    }
    changed_ = connection.totalChanges() != before;
  } catch (...) {
    error_ = std::current_exception();
    // BEGIN itself may have failed, or SQLite may have rolled back already; a ROLLBACK would then
    // be an error of its own.
    if (ownTransaction && connection.inTransaction()) {
      connection.setControl(true);
      try {
        connection.execute("ROLLBACK");
      } catch (...) {
      }
    }
    if (tx) {
      // Later units of the transaction find this through doom() and fail with the same error
      // without running.
      tx->failed = true;
      tx->error = error_;
    }
  }
  connection.setControl(false);
  connection.setWritable(nullptr);
}

void SqlUnit::deliver() {
  // Set before anything is resumed, so whoever awaits the unit from now on does not suspend.
  delivered_ = true;
  if (!error_ && changed_ && !tables.isEmpty()) {
    if (tx) {
      tx->changed.unite(tables);  // announced when the transaction commits
    } else if (auto owner = core.lock()) {
      owner->announce(tables, order);
    }
  }
  // The callback comes before the waiter: after a failed BEGIN, the held statements are on their
  // way before the caller resumes.
  if (callback_) callback_();
  // The handle is cleared first, so the caller is resumed once only. It runs right here until it
  // next suspends.
  if (waiter_) std::exchange(waiter_, {}).resume();
}

SqlCore::SqlCore(SqlDatabaseOptions options, SqlDatabase* owner)
    : options_(std::move(options)), owner_(owner) {}

SqlCore::~SqlCore() {
  shutdown();
}

void SqlCore::submit(std::shared_ptr<SqlUnit> unit) {
  unit->core = weak_from_this();
  if (closed_) {
    reject(std::move(unit), closedError());
    return;
  }
  // A batch gets its own transaction only on this path. submitIn() leaves the flag off, as a BEGIN
  // inside a transaction would fail.
  unit->ownTransaction = unit->batch;
  // Set even if the Close has to wait: new statements are refused from now on, while those already
  // held still run before it.
  if (unit->kind == SqlUnit::Kind::Close) closed_ = true;
  // Also waits behind units already held, so that it cannot overtake them.
  if (activeTx_ || !held_.empty()) {
    held_.push_back(std::move(unit));
    return;
  }
  toWorker(std::move(unit));
}

void SqlCore::submitIn(const std::shared_ptr<SqlTxState>& tx, std::shared_ptr<SqlUnit> unit) {
  unit->core = weak_from_this();
  // root() lets a savepoint at any depth be compared with the one open transaction. A transaction
  // whose own BEGIN is still held back is refused here too, so the BEGIN must be awaited first.
  if (tx->ended || activeTx_.get() != tx->root() || (tx->parent && tx->parent->ended)) {
    reject(std::move(unit),
           std::make_exception_ptr(SqlError(kSqlMisuse, "the transaction has already ended")));
    return;
  }
  unit->tx = tx;
  toWorker(std::move(unit));
}

void SqlCore::endTransaction(const std::shared_ptr<SqlTxState>& tx,
                             std::shared_ptr<SqlUnit> finish) {
  if (tx->ended) return;
  tx->ended = true;
  if (activeTx_ != tx) return;  // it never began
  // Pushed before the held units, so they run outside the transaction.
  if (finish) toWorker(std::move(finish));
  activeTx_.reset();
  // Stops when a held BEGIN makes its transaction the active one. With a select, a BEGIN and an
  // insert held, the first two go and the insert waits for that transaction's end.
  while (!activeTx_ && !held_.empty()) {
    auto next = std::move(held_.front());
    held_.pop_front();
    toWorker(std::move(next));
  }
}

void SqlCore::toWorker(std::shared_ptr<SqlUnit> unit) {
  if (stopped_) {
    reject(std::move(unit), closedError());
    return;
  }
  // Active from the moment BEGIN is handed over, not from its success, so statements submitted
  // meanwhile are held back.
  if (unit->kind == SqlUnit::Kind::Begin) activeTx_ = unit->opens;
  // Numbered here and not on submission, so held units get their real place in the run order.
  unit->order = nextOrder_++;
  if (unit->kind == SqlUnit::Kind::Close) {
    stopped_ = true;
    if (!worker_) {  // never opened: nothing to close
      postToLoop([unit] { unit->deliver(); });
      return;
    }
  }
  // The thread starts with the first unit, so a database that is never used creates no file.
  if (!worker_) {
    worker_ = std::make_shared<SqlWorker>(options_);
    worker_->start();
  }
  worker_->push(std::move(unit));
}

void SqlCore::announce(const SqlTableSet& tables, std::uint64_t order) {
  auto self = shared_from_this();  // a receiver may drop the database
  std::vector<std::shared_ptr<SqlWatch>> live;
  std::erase_if(watches_, [&live](const std::weak_ptr<SqlWatch>& weak) {
    auto watch = weak.lock();
    if (!watch || !watch->active()) return true;
    live.push_back(std::move(watch));
    return false;
  });
  // Called on a separate list, because a watch's receiver may add watches and so change watches_.
  for (const auto& watch : live) watch->changed(tables, order);
  // Null if a receiver has destroyed the database meanwhile.
  if (owner_) emit owner_->tablesChanged(tables);
}

void SqlCore::addWatch(const std::shared_ptr<SqlWatch>& watch) {
  watches_.push_back(watch);
}

void SqlCore::shutdown() {
  if (!stopped_) {
    closed_ = true;
    std::shared_ptr<SqlUnit> close;
    for (auto& unit : held_) {
      // A held Close is sent on, not rejected, so whoever awaits close() gets its real result.
      if (unit->kind == SqlUnit::Kind::Close) {
        close = unit;
      } else {
        reject(unit, closedError());
      }
    }
    held_.clear();
    if (!close) {
      close = std::make_shared<SqlCall<void>>([](SqlConnection& c) { c.close(); });
      close->kind = SqlUnit::Kind::Close;
      close->core = weak_from_this();
    }
    activeTx_.reset();  // closing rolls back a transaction left open
    toWorker(std::move(close));
  }
  // Blocks until the worker has run everything queued before the Close. On a later call the thread
  // is already joined and this returns at once.
  if (worker_) worker_->join();
}

}  // namespace detail

QCoro::Task<SqlRows> SqlExecutor::selectRows(std::string sql, SqlParams params) {
  // The text and the values move into the function because it runs later, on the worker, and
  // SQLite reads the bound values from there without copying them.
  return run<SqlRows>({}, [sql = std::move(sql), params = std::move(params)](SqlConnection& c) {
    return c.select(sql, params);
  });
}

QCoro::Task<std::optional<SqlRow>> SqlExecutor::selectFirst(std::string sql, SqlParams params) {
  return run<std::optional<SqlRow>>({},
                                    [sql = std::move(sql), params = std::move(params)](
                                        SqlConnection& c) -> std::optional<SqlRow> {
                                      // Reads the whole result and keeps the first row, so a LIMIT
                                      // 1 in the text saves work.
                                      SqlRows rows = c.select(sql, params);
                                      if (rows.empty()) return std::nullopt;
                                      return std::move(rows.front());
                                    });
}

QCoro::Task<SqlWrite> SqlExecutor::write(SqlTables tables, std::string sql, SqlParams params) {
  return run<SqlWrite>(std::move(tables),
                       [sql = std::move(sql), params = std::move(params)](SqlConnection& c) {
                         SqlWrite write;
                         write.changes = c.execute(sql, params);
                         // Read in the same unit as the write, so no other statement can come
                         // between. After an UPDATE it is still the id of an earlier insert.
                         write.lastInsertId = c.lastInsertId();
                         return write;
                       });
}

void SqlTransaction::submit(std::shared_ptr<detail::SqlUnit> unit) {
  core_->submitIn(state_, std::move(unit));
}

namespace {

// Savepoints opened one after the other at the same depth share a name: the first has been
// released by then, and SQLite picks the most recent match.
std::string savepointName(int depth) {
  return "sp" + std::to_string(depth);
}

// A control statement of the layer itself, run in a transaction.
std::shared_ptr<detail::SqlCall<void>> controlUnit(std::function<void(SqlConnection&)> work) {
  auto unit = std::make_shared<detail::SqlCall<void>>(std::move(work));
  // Without this, SqlConnection::check() would refuse the SAVEPOINT, RELEASE and ROLLBACK TO
  // texts.
  unit->controls = true;
  return unit;
}

}  // namespace

std::shared_ptr<SqlTransaction> SqlTransaction::openSavepoint() {
  auto state = std::make_shared<detail::SqlTxState>();
  // The SAVEPOINT unit runs in the enclosing state. If it fails, it dooms that one, and through
  // this link the part's own statements too.
  state->parent = state_;
  state->depth = state_->depth + 1;
  const std::string name = savepointName(state->depth);
  // Not awaited: the worker runs it before whatever body issues next.
  submit(controlUnit([name](SqlConnection& c) { c.execute("SAVEPOINT " + name); }));
  return std::make_shared<SqlTransaction>(core_, state);
}

void SqlTransaction::release(const std::shared_ptr<SqlTransaction>& part) {
  std::shared_ptr<detail::SqlTxState> state = part->state_;
  // Refuses new statements of the part at once; those already queued still run before the RELEASE.
  state->ended = true;
  const std::string name = savepointName(state->depth);
  auto unit = controlUnit([state, name](SqlConnection& c) {
    // Read on the worker when the unit runs, since the part's last statements may still be queued
    // when release() is called.
    if (state->failed) {
      // A statement nobody awaited failed: undo the part and doom the transaction.
      c.execute("ROLLBACK TO " + name);
      // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE removes it.
      c.execute("RELEASE " + name);
      std::rethrow_exception(state->error);
    }
    c.execute("RELEASE " + name);
  });
  // Delivered after every statement of the part: what it changed is now the transaction's.
  unit->setCallback([parent = state_, state, raw = unit.get()] {
    if (!raw->error()) parent->changed.unite(state->changed);
  });
  submit(unit);
}

QCoro::Task<void> SqlTransaction::rollbackTo(std::shared_ptr<SqlTransaction> part) {
  std::shared_ptr<detail::SqlTxState> state = part->state_;
  if (state->ended) co_return;
  state->ended = true;
  const std::string name = savepointName(state->depth);
  // Does not rethrow the part's failure, unlike release(), so the enclosing transaction can go on.
  // The part's changed tables are never merged into it and so are not announced.
  auto unit = controlUnit([name](SqlConnection& c) {
    c.execute("ROLLBACK TO " + name);
    c.execute("RELEASE " + name);
  });
  submit(unit);
  try {
    co_await detail::awaitCall<void>(unit);
  } catch (...) {
    // The transaction is doomed then, and says so at its end.
  }
}

SqlDatabase::SqlDatabase(SqlDatabaseOptions options, QObject* parent)
    : QObject(parent), core_(std::make_shared<detail::SqlCore>(std::move(options), this)) {}

SqlDatabase::~SqlDatabase() {
  // Explicit because transactions and running coroutines may hold the core too, so dropping core_
  // need not destroy it.
  core_->shutdown();
}

const QString& SqlDatabase::file() const {
  return core_->options().file;
}

bool SqlDatabase::isClosed() const {
  return core_->closed();
}

void SqlDatabase::submit(std::shared_ptr<detail::SqlUnit> unit) {
  core_->submit(std::move(unit));
}

SqlDatabase::Opened SqlDatabase::begin() {
  auto state = std::make_shared<detail::SqlTxState>();
  auto unit = std::make_shared<detail::SqlCall<void>>(
      [](SqlConnection& c) { c.execute("BEGIN IMMEDIATE"); });
  unit->kind = detail::SqlUnit::Kind::Begin;
  unit->controls = true;
  unit->opens = state;
  // Weak, because the core may hold this unit in held_, and a strong reference would then form a
  // cycle.
  std::weak_ptr<detail::SqlCore> weak = core_;
  // A BEGIN that failed leaves no transaction: what waits behind it may go.
  unit->setCallback([weak, state, raw = unit.get()] {
    if (!raw->error()) return;
    if (auto core = weak.lock()) core->endTransaction(state, nullptr);
  });
  submit(unit);
  // BEGIN is already submitted here; the task only waits for its result.
  return {std::make_shared<SqlTransaction>(core_, state), detail::awaitCall<void>(unit)};
}

QCoro::Task<void> SqlDatabase::commit(std::shared_ptr<SqlTransaction> transaction) {
  std::shared_ptr<detail::SqlCore> core = core_;
  std::shared_ptr<detail::SqlTxState> state = transaction->state_;
  auto unit = std::make_shared<detail::SqlCall<void>>([state](SqlConnection& c) {
    // Checked on the worker, behind the transaction's last statement. The caller of commit() gets
    // the first failure, even of a statement nobody awaited.
    if (state->failed) {
      if (c.inTransaction()) c.execute("ROLLBACK");
      std::rethrow_exception(state->error);
    }
    try {
      c.execute("COMMIT");
    } catch (...) {
      // A failed COMMIT, on a busy database for instance, can leave the transaction open, and the
      // statements behind it would then run inside it.
      if (c.inTransaction()) {
        try {
          c.execute("ROLLBACK");
        } catch (...) {
        }
      }
      throw;
    }
  });
  unit->kind = detail::SqlUnit::Kind::Finish;
  unit->controls = true;
  // Set by hand, as this unit goes through endTransaction() and not through submit().
  unit->core = core;
  core->endTransaction(state, unit);
  co_await detail::awaitCall<void>(unit);
  // Results arrive in run order, so each statement has added its tables by now. A failed COMMIT
  // throws from the await above and announces nothing.
  if (!state->changed.isEmpty()) core->announce(state->changed, unit->order);
}

QCoro::Task<void> SqlDatabase::rollback(std::shared_ptr<SqlTransaction> transaction) {
  std::shared_ptr<detail::SqlTxState> state = transaction->state_;
  if (state->ended) co_return;
  auto unit = std::make_shared<detail::SqlCall<void>>([](SqlConnection& c) {
    // SQLite may have rolled back by itself after an error, or BEGIN may have failed.
    if (c.inTransaction()) c.execute("ROLLBACK");
  });
  unit->kind = detail::SqlUnit::Kind::Finish;
  unit->controls = true;
  unit->core = core_;
  core_->endTransaction(state, unit);
  try {
    co_await detail::awaitCall<void>(unit);
  } catch (...) {
  }
}

Subscription SqlDatabase::watch(SqlTables tables, std::string sql, SqlParams params,
                                std::function<void(SqlRows)> onRows,
                                std::function<void(std::exception_ptr)> onError) {
  auto watch = std::make_shared<detail::SqlWatch>(core_, std::move(sql), std::move(params),
                                                  std::move(tables).take(), std::move(onRows),
                                                  std::move(onError));
  // Registered before its first run, so a change that arrives in between is not missed. The core
  // keeps only a weak reference; the Subscription's function keeps the watch alive.
  core_->addWatch(watch);
  watch->start();
  return Subscription([watch] { watch->stop(); });
}

Subscription SqlDatabase::onTablesChanged(SqlTables tables,
                                          std::function<void(const SqlTableSet&)> fn) {
  return Subscription::connect(
      this, &SqlDatabase::tablesChanged,
      [tables = std::move(tables).take(), fn = std::move(fn)](const SqlTableSet& changed) {
        // Passes on the whole set: a listener for "chats" also sees "messages" when both changed.
        if (changed.intersects(tables)) fn(changed);
      });
}

QCoro::Task<void> SqlDatabase::close() {
  // The first call submits the Close; later calls wait for the same result, since a second Close
  // would be rejected.
  if (!closing_.isValid()) {
    auto unit = std::make_shared<detail::SqlCall<void>>([](SqlConnection& c) { c.close(); });
    unit->kind = detail::SqlUnit::Kind::Close;
    submit(unit);
    closing_ = share(detail::awaitCall<void>(unit));
  }
  // The future is a parameter, so it is kept in the coroutine's own frame. Nothing in there uses
  // the database object, which may be gone before the wait ends.
  return [](SharedFuture<void> closing) -> QCoro::Task<void> { co_await closing; }(closing_);
}

}  // namespace mirelvoss

#include "moc_sql_database.cpp"
