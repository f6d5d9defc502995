#pragma once
// ChatSync: the signed-in account's local message store and the engine that keeps it in step
// with the service. One engine per signed-in user and realtime connection (chatSyncProvider).
//
//   auto sync = container.read(chatSyncProvider);          // null while signed out
//   std::string clientId = co_await sync->send(chatId, Draft{.body = "hello"});
//   co_await sync->markRead(chatId, 42);
//   bool asked = co_await sync->loadOlder(chatId);
//
// Everything that arrives from outside (socket events and states, timers) becomes a job on
// one work queue, run one at a time once start() has finished and until close(). A queue
// drain runs its jobs in one database transaction, each job in a savepoint of it: a job that
// fails leaves none of its writes, is logged "skipped an event (...)" and the queue goes on;
// a commit per drain instead of one per job keeps a burst of events cheap.
// The commands (send, edit, react, delete, cancel, mark read, typing, history paging) run
// outside the queue after waiting for the start. Messages are stored as the service sent
// them (made cache-safe), a stored message's revision only moves forward, and every chat
// keeps its 200 newest messages unless its thread is watched.
//
// The work is split by concern: sync.cpp (state, queue, start, open, close), sync_inbound.cpp
// (received events), sync_history.cpp (chat sync and history), sync_outbox.cpp (the outbox
// and the commands), sync_files.cpp (outgoing files: their copies and uploads), sync_reads.cpp
// (the thread and overview reads).

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "app/core/db/database.h"
#include "app/core/db/folders.h"
#include "app/core/media/upload.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/drafts.h"
#include "app/core/sync/sync_reads.h"
#include "app/gen/protocol.h"
#include "base/async.h"
#include "base/clock.h"
#include "base/ordered_map.h"
#include "base/ordered_set.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

// Older-history paging state of one chat.
struct HistoryState {
  bool loading = false;  // a page was asked for and has not arrived
  bool more = true;      // older messages may exist on the service
  friend bool operator==(const HistoryState&, const HistoryState&) = default;
  // "HistoryState(loading: <bool>, more: <bool>)"
  QString toString() const;
};

// What a bubble shows of an outgoing file.
struct UploadView {
  UploadState state = UploadState::waiting;
  double progress = 0.0;  // received parts and the part in flight, over the size
  std::optional<UploadProblem> problem;

  // A file being copied, or restored and not started yet.
  static UploadView waiting() { return {}; }
  // A file whose copy into the pending folder failed.
  static UploadView copyFailed() { return {UploadState::failed, 0.0, UploadProblem::invalid}; }

  friend bool operator==(const UploadView&, const UploadView&) = default;
  // "UploadView(uploading, 0.5)", "UploadView(failed, 0.0, invalid)"
  QString toString() const;
};

class ChatSync : public QObject, public std::enable_shared_from_this<ChatSync> {
  Q_OBJECT

 public:
  static constexpr int kKeepPerChat = 200;
  static constexpr std::int64_t kAnswerWindowMs = 1500;
  static constexpr std::int64_t kTypingEveryMs = 2000;
  // Seen ids from which a full answer is judged only from its oldest named message up.
  static constexpr std::size_t kFullCheckFloor = 500;

  static constexpr int kUploadSlots = 3;
  static constexpr std::int64_t kResumeAfterMs = 30'000;

  // pendingFolder: where copies of outgoing files go; none means the store sends no files.
  // transport: the HTTPS side of the uploads; without it files are queued but not uploaded.
  // Nothing happens until start().
  ChatSync(std::shared_ptr<AppDatabase> database, std::string accountId, Clock& clock,
           std::optional<FolderFunction> pendingFolder, std::shared_ptr<ChatSocket> socket,
           std::shared_ptr<UploadTransport> transport = nullptr);
  ~ChatSync() override;

  const std::shared_ptr<AppDatabase>& database() const { return database_; }
  const std::shared_ptr<ChatSocket>& socket() const { return socket_; }
  const std::string& accountId() const { return accountId_; }
  // The future of start(); empty until start() is called.
  const SharedFuture<void>& startup() const { return startup_.future(); }

  // The owner check, the trim, the restore; jobs queue up behind it. Memoised.
  SharedFuture<void> start();
  // Stops for good: no job runs after it, the running one is finished first. Memoised.
  SharedFuture<void> close();
  bool isClosed() const { return closed_; }

  // ---- the outbox and the commands ----

  // Queues a text message; throws DraftRefused before anything is stored. Gives the client id.
  QCoro::Task<std::string> send(std::string chatId, Draft draft);
  // True when the edit went out (or nothing needed sending).
  QCoro::Task<bool> edit(std::string id, std::string body);
  // The same emoji again takes the user's reaction back.
  QCoro::Task<bool> react(std::string id, std::string emoji);
  // For both people or only for the user; a pending item is cancelled instead.
  QCoro::Task<bool> deleteMessage(ChatMessage item, bool both);
  // Withdraws a pending message.
  QCoro::Task<bool> cancel(std::string clientId);
  QCoro::Task<void> markRead(std::string chatId, std::int64_t seq);
  // At most one "typing" per chat every 2 s.
  void typing(const std::string& chatId);
  bool unclear(const std::string& id);
  bool retranslate(const std::string& id);
  bool retryTranslation(const std::string& id);

  // ---- outgoing files ----

  // Queues a file message and copies the file into the pending folder; completes once the
  // copy is made (or has failed: the message then shows failed). The caller may delete its
  // file then. Throws DraftRefused, std::logic_error "this store sends no files" without a
  // pending folder, and the file-system error of a file that cannot be measured.
  QCoro::Task<std::string> sendMedia(std::string chatId, MediaDraft draft);
  QCoro::Task<std::string> sendVoice(std::string chatId, VoiceDraft draft);
  // The current view of a file message's upload, or none.
  std::optional<UploadView> upload(const std::string& clientId) const;
  // Called with the view (or none) each time the client id's view is stored or removed.
  Subscription watchUpload(const std::string& clientId,
                           std::function<void(const std::optional<UploadView>&)> onView);

  // ---- older history ----

  HistoryState history(const std::string& chatId) const;
  // Asks for the page before the oldest stored message.
  QCoro::Task<bool> loadOlder(std::string chatId);
  // Pages older history until the message with that seq is stored; stop ends the search.
  QCoro::Task<bool> loadUntil(std::string chatId, std::int64_t seq, SharedFuture<void> stop);

  // ---- thread and overview reads (sync_reads.cpp) ----

  using ThreadListener = std::function<void(ChatMessages)>;
  using OverviewListener = std::function<void(const ChatOverviews&)>;
  using ErrorListener = std::function<void(std::exception_ptr)>;

  // The chat's thread, oldest first, after the start and again after every change of it. While
  // a chat is watched it is not read ahead and its stored messages are not trimmed; the first
  // watch of a chat in this run asks the service for what changed. Cancelling ends it.
  Subscription watch(std::string chatId, ThreadListener onThread, ErrorListener onError = {});
  // Reads the chat ahead into a cache of the 24 latest chats, dropped on every change of the
  // message tables. False when nothing was run (closed, watched, cached or under way).
  QCoro::Task<bool> warm(std::string chatId);
  // Reads the chat ahead as warm does, or waits for the read-ahead under way. True when the
  // chat's thread is then cached or watched: a chat screen opened now shows it at once.
  QCoro::Task<bool> readAhead(std::string chatId);
  // The chat's thread as the read-ahead left it, if it is cached.
  std::optional<ChatMessages> lastThread(const std::string& chatId) const;
  // Every chat's overview after the start, then after every change that alters one. A failure
  // goes to onError and ends it; so does the close, at the next change.
  Subscription watchOverview(OverviewListener onOverview, ErrorListener onError = {});
  // Queues the re-read of every chat from revision 0 (the reading language changed).
  void reread();

  // ---- messages new to the person ----

  // Called with the newest newly stored message of the other side that counts as unread and
  // is above its chat's read marker, once the chat's sync has finished: everything one sync
  // brings back of a chat gives at most one (a chat read long ago gives none), a live message
  // its own. For the desktop alerts; nothing is noted while none watches.
  Subscription watchFresh(std::function<void(const MessageDto&)> onFresh);

  // Completes once every job queued so far has run (or was skipped) and the socket has no
  // burst left to decode; for tests and benchmarks that wait for the store to catch up with
  // what the socket delivered.
  SharedFuture<void> drained();
  // Completes once what the socket delivered so far is stored: drained, and no chat's sync
  // answer holds back a live message any more (its "sync.done" or the end of its window
  // stores it). The chat list writes the service's list after it, so that the list never
  // counts a message the store has not shown yet. Also completes at the close.
  SharedFuture<void> caughtUp();

  // "ChatSync(<known chats> chats)"
  QString toString() const;

 signals:
  // A chat's HistoryState changed. Not emitted once the engine is closed.
  void historyChanged(const QString& chatId);
  // An outgoing file's upload view changed or was removed. Not emitted once closed.
  void uploadChanged(const QString& clientId);
  // close() has finished; waits for history end.
  void closed();
  // See watchFresh.
  void freshMessage(const mirelvoss::MessageDto& message);

 private:
  // One buffered change of an answer window.
  struct Upsert {
    MessageDto message;
    Json raw;
    bool onlyIfStored = false;  // an update: a message that is not stored is not added
  };
  struct Remove {
    std::string id;
  };
  using Op = std::variant<Upsert, Remove>;

  // The answer window of one outstanding sync request.
  struct Answer {
    std::vector<Op> ops;
    std::unordered_set<std::string> seen;
    bool released = false;
    TimerHandle timer;
  };

  struct Delivery {
    std::string id;
    std::int64_t seq = 0;
  };

  using Work = std::function<QCoro::Task<void>(SqlTransaction&)>;
  // One job of the queue. A received "message.new" also keeps its frame, so that a run of
  // them can be stored together (storeNew).
  struct Job {
    Work work;
    std::shared_ptr<const ReceivedEvent> newMessage;
  };

  // ---- state, queue, lifecycle (sync.cpp) ----
  void enqueue(Work work, std::shared_ptr<const ReceivedEvent> newMessage = nullptr);
  void kick();
  QCoro::Task<void> drain();
  QCoro::Task<void> runJobs(SqlTransaction& tx, int* taken);
  // Runs the job, or the run of new messages it starts, each in a savepoint of tx.
  QCoro::Task<void> runNext(SqlTransaction& tx, int* taken);
  void logSkipped(const std::exception_ptr& error);
  QCoro::Task<void> startNow();
  QCoro::Task<void> closeNow();
  QCoro::Task<void> checkOwner();
  QCoro::Task<void> onState(SqlTransaction& tx, SocketState state);
  QCoro::Task<void> onOpen(SqlTransaction& tx);
  void forget();
  void dropAnswers();
  // Waits for the start when it was started; rethrows its failure.
  QCoro::Task<void> started();
  bool socketOpen() const { return socket_ && socket_->isOpen(); }
  // Sends on the socket; false when it did not go out.
  bool sendEvent(ClientEvent event);

  // ---- received events (sync_inbound.cpp) ----
  QCoro::Task<void> onEvent(SqlTransaction& tx, std::shared_ptr<const ReceivedEvent> received);
  QCoro::Task<void> onNew(SqlTransaction& tx, MessageDto message, Json raw);
  // Whether a new message can be stored at once, the same way onNew would: its chat is known
  // and not waiting for a sync answer.
  bool storesAtOnce(const ReceivedEvent& received) const;
  // Stores new messages of chats that storesAtOnce, as onNew does one by one: the rows in
  // parts made and stored on the worker without waiting for each other, then the trims.
  QCoro::Task<void> storeNew(SqlTransaction& tx,
                             std::vector<std::shared_ptr<const ReceivedEvent>> run);
  QCoro::Task<void> onUpdated(SqlTransaction& tx, MessageDto message, Json raw);
  QCoro::Task<void> onRemoved(SqlTransaction& tx, std::string id);
  QCoro::Task<void> onAck(SqlTransaction& tx, std::string clientId, MessageDto message, Json raw);
  QCoro::Task<void> onRefused(SqlTransaction& tx, std::string clientId);
  QCoro::Task<void> onReceipt(SqlTransaction& tx, ServerReceipt receipt);
  enum class UpsertMode {
    plain,
    onlyIfStored,   // an update: a message that is not stored is not added
    clientIdIfNew,  // the client id is written only when the message was not stored yet
  };
  struct Upserted {
    bool existed = false;  // a row with the id was stored before
    bool added = false;    // it was not, and now is
  };
  // Stores one message as the service sent it (raw, made cache-safe). A row of a higher
  // revision, or of an id deleted here, stays as it is.
  QCoro::Task<Upserted> upsert(SqlExecutor& db, const MessageDto& message, const Json& raw,
                               std::optional<std::string> clientId, UpsertMode mode);
  QCoro::Task<void> confirmDeleted(SqlExecutor& db, std::vector<std::string> ids);
  QCoro::Task<void> raiseTicks(SqlExecutor& db, std::string chatId, std::int64_t delivered,
                               std::int64_t read);
  void noteDelivered(const MessageDto& message);
  // Notes what one sync stored, the newest first (so that a chat's fresh note is copied once).
  void noteAllDelivered(const std::vector<MessageDto>& added);
  void noteFresh(const MessageDto& message);
  // The delivered notes and the fresh messages at the end of this turn of the event loop.
  void scheduleNotes();
  void deliver();
  QCoro::Task<void> announce();

  // ---- chat sync and history (sync_history.cpp) ----
  QCoro::Task<void> ensureLoaded(SqlExecutor& db, std::string chatId);
  void sync(const std::string& chatId, std::int64_t afterRev);
  QCoro::Task<void> release(SqlTransaction& tx, std::string chatId, std::shared_ptr<Answer> answer);
  QCoro::Task<std::vector<MessageDto>> apply(SqlExecutor& db, Answer& answer);
  QCoro::Task<void> onSyncDone(SqlTransaction& tx, ServerSyncDone done);
  QCoro::Task<void> onHistory(SqlTransaction& tx, ServerHistory history, Json raws);
  QCoro::Task<void> trim(SqlExecutor& db, std::string chatId);
  QCoro::Task<void> trimAll();
  void setHistory(const std::string& chatId, HistoryState state);
  QCoro::Task<std::optional<std::int64_t>> oldestSeq(SqlExecutor& db, std::string chatId);
  QCoro::Task<bool> hasSeq(std::string chatId, std::int64_t seq);
  // Settles true at the next change of the chat's messages or history state for which until
  // (when given) yields true; false when stop completes or the engine closes.
  QCoro::Task<bool> nextChange(std::string chatId, SharedFuture<void> stop,
                               std::function<QCoro::Task<bool>()> until);
  QCoro::Task<bool> loadingEnded(std::string chatId);
  QCoro::Task<bool> pageArrived(std::string chatId, std::int64_t asked);

  // ---- the outbox (sync_outbox.cpp) ----
  QCoro::Task<void> pump(SqlExecutor& db);
  std::vector<std::string> sendInOrder(const std::vector<OutboxRow>& rows);
  bool sendItem(const OutboxRow& row);
  QCoro::Task<void> counted(SqlExecutor& db, std::vector<std::string> clientIds);
  struct Stored {
    MessageRow row;
    Json json;
    MessageDto message;
  };
  QCoro::Task<std::optional<Stored>> stored(std::string id);
  QCoro::Task<void> rewrite(const MessageRow& row, const Json& json);

  // ---- outgoing files (sync_files.cpp) ----
  QCoro::Task<void> restoreFiles();
  QCoro::Task<void> deleteAllFiles();
  QCoro::Task<void> startUploads(SqlExecutor& db);
  void resumeUploads();
  void stopUploads();
  QCoro::Task<void> dropFile(SqlExecutor& db, std::string clientId);
  QCoro::Task<void> letGoOf(SqlExecutor& db, std::optional<std::string> clientId,
                            std::optional<std::string> mediaId);
  // Whether the client id's upload exists and waits for a slot.
  bool uploadQueued(const std::string& clientId) const;

  QCoro::Task<std::string> sendFile(std::string chatId, OutboxFilesCompanion file,
                                    std::string caption, QString source,
                                    std::optional<std::string> replyTo);
  QCoro::Task<void> keep(std::string clientId, QString source, QString folder);
  QCoro::Task<void> keepFailed(std::string clientId, QString partial, std::exception_ptr error);
  QCoro::Task<QString> ensureFolder();
  void startFor(const OutboxFileRow& row);
  void resumeLater(const std::string& clientId, const std::shared_ptr<Upload>& upload);
  QCoro::Task<void> onOpened(SqlTransaction& tx, std::string clientId,
                             std::shared_ptr<Upload> upload, UploadOpened opened);
  QCoro::Task<void> uploadEnded(SqlTransaction& tx, std::string clientId,
                                std::shared_ptr<Upload> upload, UploadEnd end);
  QCoro::Task<bool> stillShowing(SqlExecutor& db, std::string clientId,
                                 std::optional<std::string> mediaId);
  QCoro::Task<void> lost(OutboxFileRow row);
  void giveUp(const std::string& mediaId);
  void deleteCopy(const std::string& name);
  void setUploadView(const std::string& clientId, const UploadView& view);

  // ---- thread and overview reads (sync_reads.cpp) ----
  struct OverviewWatch;
  // The item of a row, or none for a row that does not parse (logged once per key).
  std::optional<ChatMessage> parse(const ThreadRow& row);
  std::vector<ChatMessage> parseAll(const std::vector<ThreadRow>& rows);
  void unwatch(const std::string& chatId);
  QCoro::Task<ChatMessages> threadOnce(std::string chatId);
  void remember(const std::string& chatId, ChatMessages items);
  // Reads the chats the watch has not seen since its last map (every chat the first time) into
  // its map; true when the map changed.
  QCoro::Task<bool> readOverview(std::shared_ptr<OverviewWatch> state);
  QCoro::Task<void> followOverview(std::shared_ptr<OverviewWatch> state);
  QCoro::Task<void> giveOverview(std::shared_ptr<OverviewWatch> state);
  QCoro::Task<void> rereadNow(SqlTransaction& tx);

  // ---- fields ----
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSocket> socket_;
  std::string accountId_;
  std::function<std::string()> newClientId_;
  Clock& clock_;
  std::optional<FolderFunction> pendingFolder_;
  std::shared_ptr<UploadTransport> transport_;

  // Outgoing files: their folder once resolved, the running uploads with the store's
  // listener on each, what bubbles show, the messages held until their upload opens, copies
  // being made or dropped, uploaded copies kept while the thread shows them.
  struct Running {
    std::shared_ptr<Upload> upload;
    Subscription listener;
  };
  std::optional<QString> folder_;
  std::shared_ptr<Slots> slots_ = std::make_shared<Slots>(kUploadSlots);
  std::map<std::string, Running> uploads_;
  std::map<std::string, UploadView> uploadViews_;
  std::map<std::string, TimerHandle> resumeTimers_;
  std::set<std::string> awaitingUpload_;
  std::set<std::string> copying_;
  std::map<std::uint64_t, SharedFuture<void>> copies_;
  std::uint64_t nextCopy_ = 0;
  std::set<std::string> dropped_;
  std::map<std::string, std::optional<std::string>> keptCopies_;

  // Chat sync: the chats known in this run (in the order they became known), chats whose
  // re-read waits for their running sync, and the answer window of each outstanding sync.
  OrderedSet<std::string> knownChats_;
  std::set<std::string> rereadPending_;
  OrderedMap<std::string, std::shared_ptr<Answer>> answers_;

  // The outbox: rows sent on this connection, rows being withdrawn, and server ids deleted
  // here that must not be stored again.
  std::set<std::string> sentNow_;
  std::set<std::string> cancelling_;
  std::set<std::string> deletedIds_;

  // Delivered notes: per chat the newest message of the other person not yet reported.
  OrderedMap<std::string, Delivery> toDeliver_;
  bool deliverScheduled_ = false;
  // Per chat the newest message new to the person not yet announced (watchFresh).
  OrderedMap<std::string, MessageDto> fresh_;

  std::map<std::string, HistoryState> histories_;
  std::map<std::string, std::int64_t> lastPage_;
  std::map<std::string, std::int64_t> readSent_;
  std::map<std::string, std::int64_t> typingSent_;

  // Thread reads: open watches per chat (a watched chat is not trimmed), the read-ahead cache
  // (dropped on every change of the message tables), rows already logged as not parsing.
  std::map<std::string, int> watchers_;
  OrderedMap<std::string, ChatMessages> threadCache_;
  std::int64_t cacheGeneration_ = 0;
  std::set<std::string> warming_;
  std::set<std::string> badRows_;
  // The ends of the read-aheads under way.
  std::map<std::string, Completer<void>> warmDone_;

  // The work queue: jobs waiting, and the drain running them (empty when none runs).
  std::deque<Job> jobs_;
  SharedFuture<void> draining_;
  bool gateOpen_ = false;  // start has finished, well or not
  std::vector<Completer<void>> idleWaiters_;
  std::vector<Completer<void>> caughtUpWaiters_;
  // Some chat's sync answer has not been released and holds live changes.
  bool holdsBack() const;
  // The queue is open and empty, nothing runs and nothing the socket sent waits.
  bool idle();
  // The socket was seen with frames still to decode, and has not said it caught up since.
  bool behindSocket_ = false;
  bool behindSocket();
  void notifyIdle();

  std::vector<Subscription> subscriptions_;
  Once<void> startup_;
  bool closed_ = false;
  bool ready_ = false;
  Once<void> closing_;
  bool streamsClosed_ = false;
};

}  // namespace mirelvoss
