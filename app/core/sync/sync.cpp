#include "app/core/sync/sync.h"

#include <chrono>
#include <exception>

#include "app/core/log/log.h"
#include "base/async.h"
#include "base/strict_json.h"

namespace mirelvoss {

namespace {

// A drain commits at least this often, so the screens' reads (which wait for the commit)
// see a long burst of events in steps.
constexpr auto kDrainSlice = std::chrono::milliseconds(50);
constexpr int kDrainJobs = 2000;
// New messages stored in one visit to the worker at most.
constexpr std::size_t kRunOfNew = 500;

// The received events the store acts on; others are not queued at all.
bool concernsTheStore(const ServerEvent& event) {
  return event.is<ServerMessageNew>() || event.is<ServerMessageUpdated>() ||
         event.is<ServerMessageRemoved>() || event.is<ServerMessageAck>() ||
         event.is<ServerMessageRefused>() || event.is<ServerReceipt>() ||
         event.is<ServerChatReadMine>() || event.is<ServerSyncDone>() || event.is<ServerHistory>();
}

}  // namespace

QString HistoryState::toString() const {
  auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  return QStringLiteral("HistoryState(loading: %1, more: %2)").arg(flag(loading), flag(more));
}

ChatSync::ChatSync(std::shared_ptr<AppDatabase> database, std::string accountId, Clock& clock,
                   std::optional<FolderFunction> pendingFolder, std::shared_ptr<ChatSocket> socket,
                   std::shared_ptr<UploadTransport> transport)
    : database_(std::move(database)),
      socket_(std::move(socket)),
      accountId_(std::move(accountId)),
      newClientId_([&clock] { return makeClientId(clock.nowMs()); }),
      clock_(clock),
      pendingFolder_(std::move(pendingFolder)),
      transport_(std::move(transport)) {}

ChatSync::~ChatSync() = default;

QString ChatSync::toString() const {
  return QStringLiteral("ChatSync(%1 chats)").arg(knownChats_.size());
}

bool ChatSync::sendEvent(ClientEvent event) {
  return socket_ && socket_->send(event);
}

QCoro::Task<void> ChatSync::started() {
  if (!startup_.started()) co_return;
  SharedFuture<void> startup = startup_.future();
  co_await startup;
}

// ---- the work queue ----

void ChatSync::enqueue(Work work, std::shared_ptr<const ReceivedEvent> newMessage) {
  jobs_.push_back(Job{std::move(work), std::move(newMessage)});
  kick();
}

void ChatSync::kick() {
  if (!gateOpen_) return;
  if (draining_.isValid() && !draining_.isFinished()) return;
  if (jobs_.empty()) {
    notifyIdle();
    return;
  }
  draining_ = share(drain());
}

bool ChatSync::idle() {
  const bool running = draining_.isValid() && !draining_.isFinished();
  return gateOpen_ && jobs_.empty() && !running && !behindSocket();
}

SharedFuture<void> ChatSync::drained() {
  if (!startup_.started() || idle()) return SharedFuture<void>::ready();
  Completer<void> idle;
  idleWaiters_.push_back(idle);
  return idle.future();
}

SharedFuture<void> ChatSync::caughtUp() {
  if (!startup_.started() || closed_ || (idle() && !holdsBack())) {
    return SharedFuture<void>::ready();
  }
  Completer<void> caught;
  caughtUpWaiters_.push_back(caught);
  return caught.future();
}

bool ChatSync::holdsBack() const {
  for (const auto& [chatId, answer] : answers_) {
    if (!answer->released && !answer->ops.empty()) return true;
  }
  return false;
}

bool ChatSync::behindSocket() {
  if (closed_) return false;
  if (socket_ && socket_->hasBacklog()) behindSocket_ = true;
  return behindSocket_;
}

void ChatSync::notifyIdle() {
  // Frames the socket has yet to decode, or has decoded and not yet delivered, are jobs to
  // come.
  if (behindSocket()) return;
  for (Completer<void>& idle : std::exchange(idleWaiters_, {})) idle.complete();
  // A held answer is stored by a job of its own (its "sync.done" or its window's end), after
  // which the queue is idle again.
  if (!holdsBack()) {
    for (Completer<void>& caught : std::exchange(caughtUpWaiters_, {})) caught.complete();
  }
}

QCoro::Task<void> ChatSync::drain() {
  auto self = shared_from_this();
  while (!jobs_.empty()) {
    if (closed_ || !ready_) {
      jobs_.clear();  // skipped without a word
      break;
    }
    int taken = 0;
    auto body = [this, &taken](SqlTransaction& tx) { return runJobs(tx, &taken); };
    try {
      co_await database_->transaction(body);
    } catch (...) {
      // The commit failed: the drain's writes are gone with it.
      logSkipped(std::current_exception());
      // A transaction that cannot even begin must not hold the queue for ever.
      if (taken == 0 && !jobs_.empty()) jobs_.pop_front();
    }
  }
  notifyIdle();
}

QCoro::Task<void> ChatSync::runJobs(SqlTransaction& tx, int* taken) {
  const auto until = std::chrono::steady_clock::now() + kDrainSlice;
  while (!jobs_.empty() && !closed_) {
    if (*taken >= kDrainJobs || (*taken > 0 && std::chrono::steady_clock::now() >= until)) break;
    co_await runNext(tx, taken);
  }
}

QCoro::Task<void> ChatSync::runNext(SqlTransaction& tx, int* taken) {
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  ++*taken;
  if (job.newMessage && storesAtOnce(*job.newMessage)) {
    // New messages that follow one another are stored together, with the same outcome as one
    // by one: nothing else runs in between.
    std::vector<Job> run{std::move(job)};
    while (!jobs_.empty() && run.size() < kRunOfNew && jobs_.front().newMessage &&
           storesAtOnce(*jobs_.front().newMessage)) {
      run.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
      ++*taken;
    }
    std::vector<std::shared_ptr<const ReceivedEvent>> frames;
    for (const Job& each : run) frames.push_back(each.newMessage);
    auto together = [this, frames](SqlTransaction& part) { return storeNew(part, frames); };
    bool stored = false;
    try {
      co_await tx.savepoint(together);
      stored = true;
    } catch (...) {
      // Nothing of the run stayed: each goes again alone, and only a failing one is skipped.
    }
    if (stored) co_return;
    for (Job& each : run) {
      try {
        co_await tx.savepoint(each.work);
      } catch (...) {
        logSkipped(std::current_exception());
      }
    }
    co_return;
  }
  try {
    co_await tx.savepoint(job.work);
  } catch (...) {
    logSkipped(std::current_exception());
  }
}

void ChatSync::logSkipped(const std::exception_ptr& error) {
  QString why;
  try {
    std::rethrow_exception(error);
  } catch (const json::FormatError& e) {
    why = QString::fromUtf8(e.what());
  } catch (...) {
    why = QString::fromStdString(errorTypeName(error));
  }
  appLog(logarea::kStore, QStringLiteral("skipped an event (%1)").arg(why));
}

// ---- start ----

SharedFuture<void> ChatSync::start() {
  return startup_.run([this] { return startNow(); });
}

QCoro::Task<void> ChatSync::startNow() {
  auto self = shared_from_this();
  if (socket_) {
    // The frame itself, shared with the socket's other listeners rather than copied.
    subscriptions_.push_back(Subscription::connect(
        socket_.get(), &ChatSocket::receivedPublished, this,
        [this](const std::shared_ptr<const ReceivedEvent>& frame) {
          if (closed_) return;
          if (socket_->hasBacklog()) behindSocket_ = true;
          if (!concernsTheStore(frame->event)) return;
          auto work = [this, frame](SqlTransaction& tx) { return onEvent(tx, frame); };
          enqueue(work, frame->event.is<ServerMessageNew>() ? frame : nullptr);
        },
        Qt::QueuedConnection));
    // After the frames it follows: the jobs of a decoded burst are queued by then.
    subscriptions_.push_back(Subscription::connect(
        socket_.get(), &ChatSocket::caughtUp, this,
        [this] {
          behindSocket_ = false;
          kick();
        },
        Qt::QueuedConnection));
    subscriptions_.push_back(socket_->listenStates(this, [this](const SocketState& state) {
      enqueue([this, state](SqlTransaction& tx) { return onState(tx, state); });
    }));
  }
  subscriptions_.push_back(database_->onTablesChanged(
      SqlTables("messages", "outbox", "outbox_files"), [this](const SqlTableSet&) { forget(); }));
  if (socketOpen()) enqueue([this](SqlTransaction& tx) { return onOpen(tx); });

  std::exception_ptr failure;
  try {
    co_await checkOwner();
    co_await trimAll();
    const std::vector<OutboxRow> rows = co_await database_->outboxRows();
    for (const OutboxRow& row : rows) {
      if (row.messageId) deletedIds_.insert(*row.messageId);
    }
    co_await restoreFiles();
    ready_ = true;
  } catch (...) {
    failure = std::current_exception();
  }
  gateOpen_ = true;
  kick();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ChatSync::checkOwner() {
  const std::optional<std::string> owner = co_await database_->metaValue();
  if (owner == accountId_) co_return;
  if (owner) {
    appLog(logarea::kStore, QStringLiteral("the local data was another account's: deleted"));
    co_await deleteAllFiles();
  }
  const bool clear = owner.has_value();
  auto body = [this, clear](SqlTransaction& tx) -> QCoro::Task<void> {
    if (clear) co_await AppDatabase::clearAll(tx);
    co_await AppDatabase::setMeta(tx, accountId_);
  };
  co_await database_->transaction(body);
}

// ---- socket states and every open ----

QCoro::Task<void> ChatSync::onState(SqlTransaction& tx, SocketState state) {
  if (isOpen(state)) {
    co_await onOpen(tx);
    co_return;
  }
  // What belonged to the connection that ended.
  sentNow_.clear();
  dropAnswers();
}

QCoro::Task<void> ChatSync::onOpen(SqlTransaction& tx) {
  if (!socketOpen()) co_return;
  sentNow_.clear();
  dropAnswers();

  const std::vector<OutboxRow> rows = co_await AppDatabase::outboxRows(tx);
  const std::vector<CursorRow> cursors = co_await tx.selectFrom(AppDatabase::cursors, "");
  std::map<std::string, std::int64_t> revs;
  for (const CursorRow& cursor : cursors) revs[cursor.chatId] = cursor.rev;
  // The history pages asked for and not yet arrived are asked for again.
  std::vector<std::string> loading;
  for (const auto& [chatId, state] : histories_) {
    if (state.loading) loading.push_back(chatId);
  }
  std::vector<std::pair<std::string, std::int64_t>> pages;
  for (const std::string& chatId : loading) {
    if (std::optional<std::int64_t> oldest = co_await oldestSeq(tx, chatId)) {
      pages.emplace_back(chatId, *oldest);
    }
  }
  if (!socketOpen() || closed_) co_return;

  const std::vector<std::string> sent = sendInOrder(rows);
  for (const OutboxRow& row : rows) {
    if (!row.messageId) continue;
    ClientMessageDelete deletion{.id = *row.messageId, .scope = {"both"}};
    sendEvent(ClientEvent{deletion});
  }
  for (const OutboxRow& row : rows) knownChats_.insert(row.chatId);
  for (const std::string& chatId : knownChats_.toVector()) {
    rereadPending_.erase(chatId);
    auto rev = revs.find(chatId);
    sync(chatId, rev == revs.end() ? 0 : rev->second);
  }
  deliver();
  for (const auto& [chatId, beforeSeq] : pages) {
    ClientHistory request{.chatId = chatId, .beforeSeq = beforeSeq};
    sendEvent(ClientEvent{request});
  }
  co_await counted(tx, sent);
  co_await startUploads(tx);
  resumeUploads();
}

void ChatSync::forget() {
  ++cacheGeneration_;
  threadCache_.clear();
}

void ChatSync::dropAnswers() {
  // The buffered changes go: the next sync of each chat fetches them again, its cursor did
  // not move.
  for (auto& entry : answers_) entry.second->timer.cancel();
  answers_.clear();
}

// ---- close ----

SharedFuture<void> ChatSync::close() {
  return closing_.run([this] { return closeNow(); });
}

QCoro::Task<void> ChatSync::closeNow() {
  auto self = shared_from_this();
  closed_ = true;
  resumeTimers_.clear();
  stopUploads();
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
  // Read-aheads still under way must not fill the cache again.
  forget();
  dropAnswers();
  for (Completer<void>& caught : std::exchange(caughtUpWaiters_, {})) caught.complete();
  // A start still running finishes first; the jobs behind it are then skipped.
  if (startup_.started()) {
    SharedFuture<void> startup = startup_.future();
    try {
      co_await startup;
    } catch (...) {
    }
  }
  if (draining_.isValid()) co_await draining_;
  std::vector<SharedFuture<void>> copies;
  for (const auto& [id, copy] : copies_) copies.push_back(copy);
  for (const SharedFuture<void>& copy : copies) {
    try {
      co_await copy;
    } catch (...) {
    }
  }
  streamsClosed_ = true;
  emit closed();
}

}  // namespace mirelvoss

#include "moc_sync.cpp"
