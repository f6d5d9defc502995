// Chat sync by revision and older history: loading a chat, the sync request with its answer
// window, a finished sync (with the check for messages deleted on the service and the end of
// a full re-read), trimming, and paging older history.
#include <algorithm>
#include <limits>

#include "app/core/log/log.h"
#include "app/core/sync/sync.h"
#include "app/core/sync/sync_rows.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// Asks until() once and settles only on a definite result. A false answer leaves the wait open for
// the next change to ask again, while an exception is logged and settles false, so the waiter in
// nextChange ends instead of hanging.
QCoro::Task<void> settleWhen(std::function<QCoro::Task<bool>()> until,
                             std::function<void(bool)> settle) {
  bool yes = false;
  try {
    yes = co_await until();
  } catch (...) {
    appLog(QStringLiteral("store"),
           QStringLiteral("could not look for older messages (%1)")
               .arg(QString::fromStdString(errorTypeName(std::current_exception()))));
    settle(false);
    co_return;
  }
  if (yes) settle(true);
}

}  // namespace

QCoro::Task<void> ChatSync::ensureLoaded(SqlExecutor& db, std::string chatId) {
  co_await started();
  // Checked after the await, since another caller may have loaded the chat or the sync may have
  // closed meanwhile. The id goes in before the batch below is awaited, so an overlapping call
  // returns here and sends no second request.
  if (knownChats_.contains(chatId) || closed_) co_return;
  knownChats_.insert(chatId);
  // The insert leaves an existing cursor alone and creates a missing one, so the select always
  // finds a row and front() is valid.
  auto load = [chatId](SqlConnection& c) {
    c.execute("INSERT INTO cursors (chat_id) VALUES (?1) ON CONFLICT (chat_id) DO NOTHING",
              {chatId});
    return c.select("SELECT rev FROM cursors WHERE chat_id = ?1", {chatId}).front().integer(0);
  };
  const std::int64_t rev = co_await db.batch("cursors", load);
  // A chat that already has an entry in answers_ has a sync under way; asking again would replace
  // its window and drop what it has buffered.
  if (socketOpen() && !answers_.contains(chatId)) sync(chatId, rev);
}

void ChatSync::sync(const std::string& chatId, std::int64_t afterRev) {
  ClientSync request{.chatId = chatId, .afterRev = afterRev};
  if (!sendEvent(ClientEvent{request})) return;  // the next open asks again
  // The older window goes only once the new request is sent. Its timer is cancelled and whatever
  // it still buffered is dropped, because the new answer takes its place.
  if (std::optional<std::shared_ptr<Answer>> old = answers_.take(chatId)) (*old)->timer.cancel();
  auto answer = std::make_shared<Answer>();
  // The answer owns the timer, so a strong pointer in the timer's callback would form a cycle and
  // keep the answer alive.
  std::weak_ptr<Answer> weak = answer;
  answer->timer = clock_.singleShot(kAnswerWindowMs, [this, chatId, weak] {
    std::shared_ptr<Answer> window = weak.lock();
    if (!window) return;
    enqueue([this, chatId, window](SqlTransaction& tx) { return release(tx, chatId, window); });
  });
  answers_.put(chatId, std::move(answer));
}

QCoro::Task<void> ChatSync::release(SqlTransaction& tx, std::string chatId,
                                    std::shared_ptr<Answer> answer) {
  const std::shared_ptr<Answer>* current = answers_.get(chatId);
  // This runs from a queue, so by now onSyncDone may have taken the window or a newer sync
  // replaced it. Comparing pointers, not just the chat id, keeps a late timer from releasing the
  // wrong window.
  if (!current || *current != answer || answer->released) co_return;
  // From now on the chat's live changes are stored at once; the window keeps collecting the
  // ids the service names until "sync.done".
  answer->released = true;
  const std::vector<MessageDto> added = co_await apply(tx, *answer);
  co_await trim(tx, chatId);
  noteAllDelivered(added);
}

QCoro::Task<std::vector<MessageDto>> ChatSync::apply(SqlExecutor& db, Answer& answer) {
  // Moving the operations out leaves the buffer empty, so when release has already applied them,
  // onSyncDone applies only those that came later. They run in arrival order, and only messages
  // that were newly added are returned.
  std::vector<Op> ops = std::exchange(answer.ops, {});
  std::vector<MessageDto> added;
  for (const Op& op : ops) {
    if (const auto* change = std::get_if<Upsert>(&op)) {
      const UpsertMode mode = change->onlyIfStored ? UpsertMode::onlyIfStored : UpsertMode::plain;
      const Upserted stored = co_await upsert(db, change->message, change->raw, std::nullopt, mode);
      if (stored.added) added.push_back(change->message);
    } else {
      const std::string& id = std::get<Remove>(op).id;
      // Read before the delete, because the row's clientId is needed afterwards and is gone once
      // the row is.
      const std::optional<MessageRow> row = co_await AppDatabase::messageRow(db, id);
      co_await db.execute("messages", "DELETE FROM messages WHERE id = ?1", id);
      if (row) co_await letGoOf(db, row->clientId, std::nullopt);
    }
  }
  co_return added;
}

QCoro::Task<void> ChatSync::onSyncDone(SqlTransaction& tx, ServerSyncDone done) {
  const std::string& chatId = done.chatId;
  std::shared_ptr<Answer> answer;
  // Taking the window out also makes a release still waiting in the queue do nothing. There may be
  // no window at all; then nothing is applied and the check for deleted messages is skipped.
  if (std::optional<std::shared_ptr<Answer>> taken = answers_.take(chatId)) answer = *taken;
  const bool rereading = rereadPending_.contains(chatId);
  // A pending re-read starts only after the last page of the running sync. With more pages to come
  // the flag stays set and paging goes on from done.rev.
  const bool restart = rereading && !done.more;
  if (restart) rereadPending_.erase(chatId);
  if (answer) answer->timer.cancel();

  // The buffered changes, the deletions, the marks and the cursor move together: a failure
  // leaves the cursor where it was, and the next sync asks again from there.
  std::vector<MessageDto> added;
  if (answer) added = co_await apply(tx, *answer);
  // Runs after apply, so the rows compared include those this answer has just brought.
  if (done.full && answer) {
    const SqlRows stored =
        co_await tx.select("SELECT id, seq FROM messages WHERE chat_id = ?1", chatId);
    // An answer that names many messages is judged only from the oldest of them it names.
    std::int64_t floor = 0;
    // Example: seqs 5, 8, 9 and 12 are stored and the answer names 8 and 12. If the number of
    // named ids reaches kFullCheckFloor, floor becomes 8, so 9 is deleted and 5 is kept. Below
    // that number floor stays 0 and 5 is deleted too.
    if (answer->seen.size() >= kFullCheckFloor) {
      floor = std::numeric_limits<std::int64_t>::max();
      for (const SqlRow& row : stored) {
        if (answer->seen.contains(row.text(0))) floor = std::min(floor, row.integer(1));
      }
    }
    std::vector<std::string> gone;
    for (const SqlRow& row : stored) {
      if (row.integer(1) >= floor && !answer->seen.contains(row.text(0))) {
        gone.push_back(row.text(0));
      }
    }
    // Outbox rows that carry a message id are matched against the named ids without the floor: an
    // id the answer leaves out counts as confirmed deleted.
    const SqlRows withdrawn = co_await tx.select(
        "SELECT message_id FROM outbox WHERE chat_id = ?1 AND message_id IS NOT NULL", chatId);
    std::vector<std::string> confirmed;
    for (const SqlRow& row : withdrawn) {
      if (!answer->seen.contains(row.text(0))) confirmed.push_back(row.text(0));
    }
    co_await confirmDeleted(tx, confirmed);
    co_await syncrows::deleteWhereIn(tx, "messages", "id", std::move(gone));
  }
  // Also comes after apply, so a buffered message at or below the cleared seq does not survive.
  if (done.clearedSeq > 0) {
    co_await tx.execute("messages", "DELETE FROM messages WHERE chat_id = ?1 AND seq <= ?2", chatId,
                        done.clearedSeq);
  }
  co_await raiseTicks(tx, chatId, done.receipts.delivered, done.receipts.read);
  // While a re-read is pending the stored cursor is 0, even if done.rev is 500, so a sync that
  // starts from the stored cursor still reads everything should this one be cut short.
  const std::int64_t rev = rereading ? 0 : done.rev;
  // rev is overwritten and may go back, while the two marks only rise: a stored read_seq of 40
  // stays 40 when the answer says 35.
  co_await tx.execute("cursors",
                      "INSERT INTO cursors (chat_id, rev, read_seq, cleared_seq) VALUES (?1, ?2, "
                      "?3, ?4) ON CONFLICT (chat_id) DO UPDATE SET rev = excluded.rev, read_seq = "
                      "MAX(read_seq, excluded.read_seq), cleared_seq = MAX(cleared_seq, "
                      "excluded.cleared_seq)",
                      chatId, rev, done.readSeq, done.clearedSeq);

  knownChats_.insert(chatId);
  co_await trim(tx, chatId);
  noteAllDelivered(added);
  deliver();
  // Held while the sync ran.
  if (!fresh_.empty()) scheduleNotes();
  // Comes last, after this answer's rows and cursor are written, and opens a new window for the
  // chat. A restart begins at 0; otherwise the next page follows from done.rev.
  if (restart) {
    sync(chatId, 0);
  } else if (done.more) {
    sync(chatId, done.rev);
  }
}

QCoro::Task<void> ChatSync::onHistory(SqlTransaction& tx, ServerHistory history, Json raws) {
  // Pages of older messages are not reported delivered.
  for (std::size_t i = 0; i < history.messages.size(); ++i) {
    co_await upsert(tx, history.messages[i], raws[i], std::nullopt, UpsertMode::plain);
  }
  // Set before setHistory, whose signal wakes waiters in nextChange: pageArrived looks here, and
  // this is how it recognises a page that brought no messages.
  lastPage_[history.chatId] = history.beforeSeq;
  setHistory(history.chatId, HistoryState{.loading = false, .more = history.more});
  co_await trim(tx, history.chatId);
}

QCoro::Task<void> ChatSync::trim(SqlExecutor& db, std::string chatId) {
  if (watchers_.contains(chatId)) co_return;  // its thread is on screen
  const SqlWrite write =
      co_await db.execute("messages", syncrows::kTrimChat, chatId, kKeepPerChat - 1);
  if (write.changes == 0) co_return;
  const HistoryState state = history(chatId);
  // What was deleted can be fetched again.
  if (!state.more) setHistory(chatId, HistoryState{.loading = state.loading, .more = true});
}

// The row at offset kKeepPerChat - 1, newest first, is the oldest one kept, and only lower seqs
// go. With a limit of 3 and seqs 1 to 5, the offset 2 finds seq 3, so 1 and 2 are deleted. Unlike
// trim, this neither spares watched chats nor updates histories_.
QCoro::Task<void> ChatSync::trimAll() {
  // The chats over the limit are counted on the chat index, and only their rows are looked
  // at: numbering every stored message to find them cost more than the rest of the start.
  co_await database_->execute(
      "messages",
      "DELETE FROM messages WHERE chat_id IN (SELECT chat_id FROM messages GROUP BY chat_id "
      "HAVING count(*) > ?1) AND seq < (SELECT kept.seq FROM messages AS kept WHERE "
      "kept.chat_id = messages.chat_id ORDER BY kept.seq DESC LIMIT 1 OFFSET ?2)",
      kKeepPerChat, kKeepPerChat - 1);
}

HistoryState ChatSync::history(const std::string& chatId) const {
  auto found = histories_.find(chatId);
  return found == histories_.end() ? HistoryState{} : found->second;
}

// The state is stored before the signal, so a listener that calls history() sees the new value.
// After streamsClosed_ is set the state still changes, but silently.
void ChatSync::setHistory(const std::string& chatId, HistoryState state) {
  histories_[chatId] = state;
  if (!streamsClosed_) emit historyChanged(QString::fromStdString(chatId));
}

QCoro::Task<std::optional<std::int64_t>> ChatSync::oldestSeq(SqlExecutor& db, std::string chatId) {
  const std::optional<SqlRow> row =
      co_await db.selectOne("SELECT MIN(seq) FROM messages WHERE chat_id = ?1", chatId);
  // MIN over no rows still yields one row, holding NULL, so an empty chat is recognised by the
  // null and not by a missing row.
  if (!row || row->isNull(0)) co_return std::nullopt;
  co_return row->integer(0);
}

QCoro::Task<bool> ChatSync::hasSeq(std::string chatId, std::int64_t seq) {
  const std::optional<SqlRow> row = co_await database_->selectOne(
      "SELECT 1 FROM messages WHERE chat_id = ?1 AND seq = ?2 LIMIT 1", chatId, seq);
  co_return row.has_value();
}

QCoro::Task<bool> ChatSync::loadOlder(std::string chatId) {
  auto self = shared_from_this();
  const HistoryState before = history(chatId);
  if (before.loading || !before.more) co_return false;
  // Set before the first await, so a second call made meanwhile sees loading and returns false.
  // With no stored message to page back from, the earlier state is put back below.
  setHistory(chatId, HistoryState{.loading = true, .more = true});
  co_await started();
  const std::optional<std::int64_t> oldest = co_await oldestSeq(*database_, chatId);
  if (!oldest) {
    setHistory(chatId, before);
    co_return false;
  }
  // Sent or not, the state stays loading: the next open asks again.
  ClientHistory request{.chatId = chatId, .beforeSeq = *oldest};
  sendEvent(ClientEvent{request});
  co_return true;
}

// Pages back until the message with this seq is stored, and returns true only then. Each turn
// looks at the store afresh, then either gives up or waits for one change. It ends with false on
// stop, on close, or when paging can bring nothing older.
QCoro::Task<bool> ChatSync::loadUntil(std::string chatId, std::int64_t seq,
                                      SharedFuture<void> stop) {
  auto self = shared_from_this();
  auto stopped = std::make_shared<bool>(false);
  if (stop.isValid()) stop.onFinished([stopped] { *stopped = true; });
  co_await started();
  // Asks for some messages before the target as well, but never below seq 1: 500 gives 480, and 5
  // gives 1.
  const std::int64_t untilSeq = std::max<std::int64_t>(seq - 20, 1);
  std::optional<std::int64_t> previous;
  const std::function<QCoro::Task<bool>()> anyChange;
  while (!*stopped && !closed_) {
    if (co_await hasSeq(chatId, seq)) co_return true;
    const std::optional<std::int64_t> lowest = co_await oldestSeq(*database_, chatId);
    // Stopped while the store was looked at: no further page is asked for.
    if (*stopped || closed_) break;
    bool waited = false;
    if (!lowest) {
      waited = co_await nextChange(chatId, stop, anyChange);
    } else if (seq >= *lowest) {
      break;  // not there: it was deleted, or never existed
    } else if (history(chatId).loading) {
      std::function<QCoro::Task<bool>()> notLoading = [this, chatId] {
        return loadingEnded(chatId);
      };
      waited = co_await nextChange(chatId, stop, notLoading);
    } else {
      // previous is the seq the last request started from. If the oldest stored seq is still the
      // same, that page brought nothing older and another request would repeat it. The more flag
      // counts only after one page has been asked for here.
      if (lowest == previous || (previous && !history(chatId).more)) break;
      setHistory(chatId, HistoryState{.loading = true, .more = true});
      // An earlier page with the same beforeSeq would otherwise make pageArrived true before the
      // new answer is in.
      lastPage_.erase(chatId);
      ClientHistory request{.chatId = chatId, .beforeSeq = *lowest, .untilSeq = untilSeq};
      sendEvent(ClientEvent{request});
      const std::int64_t asked = *lowest;
      std::function<QCoro::Task<bool>()> pageIn = [this, chatId, asked] {
        return pageArrived(chatId, asked);
      };
      waited = co_await nextChange(chatId, stop, pageIn);
      previous = asked;
    }
    if (!waited) break;
  }
  co_return false;
}

QCoro::Task<bool> ChatSync::loadingEnded(std::string chatId) {
  co_return !history(chatId).loading;
}

QCoro::Task<bool> ChatSync::pageArrived(std::string chatId, std::int64_t asked) {
  auto page = lastPage_.find(chatId);
  if (page != lastPage_.end() && page->second == asked) co_return true;
  const std::optional<std::int64_t> lowest = co_await oldestSeq(*database_, chatId);
  // A chat that has become empty also counts as changed, since an empty optional differs from any
  // number.
  co_return lowest != asked;
}

// Waits for a change and returns true once until() holds, or at the first change if until is
// empty. Close, stop or a failed check gives false. until() is not asked on entry, only after a
// change.
QCoro::Task<bool> ChatSync::nextChange(std::string chatId, SharedFuture<void> stop,
                                       std::function<QCoro::Task<bool>()> until) {
  auto self = shared_from_this();
  Completer<bool> settled;
  // Shared by all copies of settle, so whichever of the overlapping checks and signals comes first
  // decides, and the completer is completed just once.
  auto done = std::make_shared<bool>(false);
  std::function<void(bool)> settle = [settled, done](bool value) mutable {
    if (*done) return;
    *done = true;
    settled.complete(value);
  };
  auto changed = [this, settle, until, done] {
    if (*done) return;
    if (closed_) {
      settle(false);
    } else if (!until) {
      settle(true);
    } else {
      detached(settleWhen(until, settle), {});
    }
  };
  const QString chat = QString::fromStdString(chatId);
  // Fires for writes to messages of any chat, so a wake-up alone does not mean this chat changed.
  // The subscriptions are locals so that they last until the await below ends.
  Subscription messages =
      database_->onTablesChanged("messages", [changed](const SqlTableSet&) { changed(); });
  Subscription histories =
      Subscription::connect(this, &ChatSync::historyChanged, [changed, chat](const QString& id) {
        if (id == chat) changed();
      });
  Subscription ended =
      Subscription::connect(this, &ChatSync::closed, [settle]() mutable { settle(false); });
  if (stop.isValid()) stop.onFinished([settle]() mutable { settle(false); });
  // A close that came before the subscriptions sends no further signal, so it is looked for here;
  // otherwise the wait could go on for ever.
  if (closed_) settle(false);
  const bool result = co_await settled.future();
  co_return result;
}

}  // namespace mirelvoss
