// Outgoing files in the store, with the socket played by the test and the service's upload
// side scripted: queuing and copying, the rows and events written, when a file message may go
// out, the upload's end states, withdrawal during the copy, pauses and their 30 s timer, the
// restore at start and the close.
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#include "tests/app/core/media/scripted_transport.h"
#include "tests/app/core/sync/sync_fixture.h"
#include "tests/support/stepped_clock.h"

namespace {

// What reached the disk: every fsync of this program is noted (while a test listens) before
// it goes on to the real one, as the path of the file or folder and, for a folder, the names
// in it at that moment.
std::mutex syncsMutex;
// Null while no test listens. The mutex is needed because files are synced on other threads too.
// The pointer leads to a list local to the test, which must set it back to null before that list
// ends.
QStringList* syncs = nullptr;

// Turns the descriptor back into a path through its link in /proc/self/fd. A file is noted as its
// path, a folder as its path, a space and its file names joined by commas. The lock is held
// throughout, so the list cannot be taken away during the append.
void noteSync(int fd) {
  std::lock_guard lock(syncsMutex);
  if (!syncs) return;
  char target[4096];
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t size = ::readlink(link.constData(), target, sizeof target);
  if (size <= 0) return;
  // readlink writes no terminating zero, so the text is cut to the length it returned.
  const QString path = QFile::decodeName(QByteArray(target, static_cast<int>(size)));
  const QFileInfo info(path);
  *syncs << (info.isDir() ? path + " " + QDir(path).entryList(QDir::Files).join(',') : path);
}

}  // namespace

// Defined in the program itself, this symbol is found before the C library's fsync, so calls from
// linked libraries come here as well.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  // RTLD_NEXT asks for the next definition after this one; a plain lookup would find this function
  // again and recurse without end. The static is initialised once, even with several threads
  // calling.
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  // Noted before the real call, so a folder's list shows the names it held when the sync was asked
  // for.
  noteSync(fd);
  return real(fd);
}

namespace mirelvoss {

// Googletest finds this by the argument's namespace and uses it in failure messages, so it has to
// stay in this one and outside the anonymous namespace.
void PrintTo(const UploadView& view, std::ostream* out) {
  *out << view.toString().toStdString();
}

namespace test {
namespace {

using Ids = std::vector<std::string>;

// A null body becomes no body at all: answer(404) carries just the status, while answer(413, ...)
// carries the error object too.
UploadAnswer answer(int status, Json body = Json()) {
  return UploadAnswer{body.is_null() ? std::nullopt : std::optional(body), status};
}

// A message of mine as the service sends it back, with its media in the given state.
Json mine(int n, const std::string& chatId, std::int64_t seq, const std::string& mediaId,
          const std::string& state, std::int64_t rev = 1) {
  // The text "look" is also the default caption of photo(), so the service's message matches the
  // one that was queued.
  Json m = message(n, chatId, seq, rev, kMe, "look");
  m["kind"] = "photo";
  Json media{{"id", mediaId},       {"kind", "photo"},        {"mime", "image/jpeg"},
             {"size", 10},          {"name", nullptr},        {"width", nullptr},
             {"height", nullptr},   {"durationMs", nullptr},  {"blurhash", nullptr},
             {"animated", false},   {"state", state},         {"url", nullptr},
             {"thumbUrl", nullptr}, {"downloadUrl", nullptr}, {"urlsExpireAt", nullptr}};
  // The file's address exists only in the ready state, as with "m1": "/m/m1/file_1_x". In other
  // states it stays null, and the engine must still keep its own copy.
  if (state == "ready") media["url"] = "/m/" + mediaId + "/file_1_x";
  m["media"] = media;
  return m;
}

class SyncFilesTest : public SyncFixture {
 protected:
  // Member initialisers have run by now, so scripted exists. The fixture's transport is set here,
  // before a test calls start().
  SyncFilesTest() { transport = scripted; }

  QString source(const QByteArray& bytes) {
    // Numbered names, source1 and then source2, so a later draft never overwrites the file of an
    // earlier one in the same test.
    const QString path = sources_.filePath(QStringLiteral("source") + QString::number(++files_));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }
  MediaDraft photo(const QByteArray& bytes, const std::string& caption = "look") {
    return MediaDraft{
        .path = source(bytes), .kind = "photo", .mime = "image/jpeg", .caption = caption};
  }
  // The default ten bytes make three parts of 4, 4 and 2 with the scripted part size of 4.
  // settle() lets the store and the upload go as far as they can, so on return the upload stands
  // at the first held request or at its end.
  std::string sendPhoto(const std::string& chatId, const QByteArray& bytes = "0123456789") {
    MediaDraft draft = photo(bytes);
    std::string clientId = await(sync->sendMedia(chatId, draft));
    settle();
    return clientId;
  }
  std::string sendText(const std::string& chatId, const std::string& body) {
    Draft draft{.body = body};
    std::string clientId = await(sync->send(chatId, draft));
    settle();
    return clientId;
  }
  // Empty when the row is gone, which many tests use to see that an upload has been cleaned up.
  std::optional<OutboxFileRow> fileOf(const std::string& clientId) {
    return await(
        database->selectOneFrom(AppDatabase::outboxFiles, "WHERE client_id = ?1", clientId));
  }
  // A null Json when the outbox has no such row, so a check on a key fails instead of reading a
  // missing value.
  Json eventOf(const std::string& clientId) {
    std::optional<OutboxRow> row = await(database->outboxRow(clientId));
    return row ? decodeJson(row->event) : Json();
  }
  QStringList pendingFiles() const {
    // Hidden files are listed too, so no leftover can escape the checks for an empty folder.
    // Subfolders are not listed.
    return QDir(pendingFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
  // In the order the messages went over the socket, which the tests on holding back and overtaking
  // compare.
  Ids sentClientIds() const {
    Ids out;
    for (const Json& e : sentOf("message.send")) out.push_back(e["clientId"]);
    return out;
  }
  void ack(const std::string& clientId, Json m) {
    serve(event("message.ack", Json{{"clientId", clientId}, {"message", std::move(m)}}));
  }
  void known(const std::string& chatId) {
    // Serves the chat a first message with sequence 1 and then the end of its sync at 1. The
    // number adds the last character's code to 900: a chat id ending in '1' gives 949, in '2' 950,
    // so the chats used together get different message ids.
    serve(newMessage(message(900 + static_cast<int>(chatId.back()), chatId, 1)));
    serve(syncDone(chatId, 1));
  }
  // Moves the clock on timer by timer, letting the store go on after each.
  void elapse(std::int64_t ms) {
    advanceStepwise(clock, ms, [this] { settle(); });
  }
  // Counts requests by exact key, such as "part 1", so a retry adds one.
  int calls(const std::string& key) const {
    const std::vector<std::string> keys = scripted->keys();
    return static_cast<int>(std::count(keys.begin(), keys.end(), key));
  }

  // Shared with the fixture's transport: the engine sends through it while the test scripts
  // answers, holds requests by key and reads the calls made.
  std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
  QTemporaryDir sources_;
  int files_ = 0;
};

TEST_F(SyncFilesTest, AFileIsQueuedWithoutMediaAndCopiedUnderItsClientId) {
  // Started offline, so nothing goes up and the rows can be read just as they were queued.
  start(false);
  MediaDraft draft{.path = source("0123456789"),
                   .kind = "voice",
                   .mime = "audio/ogg",
                   .name = "",
                   .width = 0,
                   .height = -1,
                   .durationMs = 5000,
                   .blurhash = "",
                   .caption = "listen",
                   .replyTo = messageId(3)};
  const std::string clientId = await(sync->sendMedia(chat(1), draft));
  ASSERT_TRUE(QFile::remove(draft.path)) << "the caller may delete its file at once";

  // The queued event has no media yet: the media id exists only once the service has opened the
  // upload. The caption is the message body.
  EXPECT_EQ(eventOf(clientId), (ClientEvent{ClientMessageSend{.clientId = clientId,
                                                              .chatId = chat(1),
                                                              .body = "listen",
                                                              .replyTo = messageId(3)}}
                                    .toJson()));
  std::optional<OutboxFileRow> file = fileOf(clientId);
  ASSERT_TRUE(file);
  // The row keeps the draft's odd values as they came: the empty name, the width 0 and the height
  // -1. They are dropped later, when the request is built. The media id and part size stay empty
  // until the upload opens.
  OutboxFileRow expected{.clientId = clientId,
                         .chatId = chat(1),
                         .file = clientId,
                         .kind = "file",  // a media draft of kind voice goes as a file
                         .mime = "audio/ogg",
                         .size = 10,
                         .name = "",
                         .width = 0,
                         .height = -1,
                         .durationMs = 5000,
                         .blurhash = "",
                         .waveform = std::nullopt,
                         .mediaId = std::nullopt,
                         .partSize = std::nullopt};
  EXPECT_EQ(*file, expected);
  EXPECT_EQ(pendingFiles(), QStringList{QString::fromStdString(clientId)});
  QFile copy(QDir(pendingFolder()).filePath(QString::fromStdString(clientId)));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "0123456789");
  EXPECT_EQ(sync->upload(clientId), UploadView::waiting());

  VoiceDraft voice{.path = source("abc"),
                   .mime = "audio/wav",
                   .durationMs = 1200,
                   .waveform = std::vector<std::int64_t>{0, 7, 3}};
  const std::string voiceId = await(sync->sendVoice(chat(1), voice));
  std::optional<OutboxFileRow> take = fileOf(voiceId);
  ASSERT_TRUE(take);
  EXPECT_EQ(take->kind, "voice");
  // The voice row says audio/mp4 although this draft says audio/wav: sendVoice does not take the
  // type from the draft.
  EXPECT_EQ(take->mime, "audio/mp4");
  // The waveform is stored as JSON text, not as a list.
  EXPECT_EQ(take->waveform, "[0,7,3]");
  EXPECT_EQ(take->name, std::nullopt);
  EXPECT_EQ(take->durationMs, 1200);
  EXPECT_EQ(eventOf(voiceId)["body"], "");

  // Online, the upload asks for what the row says, leaving out what the service need not
  // hear: an empty name and BlurHash, and sizes below 1.
  reconnect();
  // Built without name, width, height and BlurHash. The comparison is on the whole body, so a
  // field sent although it should be left out fails the test.
  const Json asked =
      UploadInput{
          .chatId = chat(1), .kind = {"file"}, .mime = "audio/ogg", .size = 10, .durationMs = 5000}
          .toJson();
  // The voice take may go up at the same time, so the test looks through all calls instead of
  // counting on an order.
  EXPECT_TRUE(std::any_of(scripted->calls.begin(), scripted->calls.end(),
                          [&](const ScriptedTransport::Call& call) { return call.body == asked; }));
}

// A power cut must not leave an empty copy that the outbox would then send: the copy's bytes
// reach the disk before it takes its name, and its name before the copy counts as kept. The
// pending folder and the copy are this user's alone.
TEST_F(SyncFilesTest, TheCopyIsOnTheDiskBeforeItIsKept) {
  start(false);
  QStringList synced;
  {
    std::lock_guard lock(syncsMutex);
    // Listening starts just before the send and ends just after it, both under the lock, because
    // the copy may be synced on another thread.
    syncs = &synced;
  }
  MediaDraft draft = photo("0123456789");
  const std::string clientId = await(sync->sendMedia(chat(1), draft));
  {
    std::lock_guard lock(syncsMutex);
    syncs = nullptr;
  }
  const QString id = QString::fromStdString(clientId);
  // The kernel's links give paths with symbolic links resolved, so the folder has to be resolved
  // as well. Done after the send, when the folder exists: for a missing path the result would be
  // empty, and an empty prefix matches every line.
  const QString folder = QFileInfo(pendingFolder()).canonicalFilePath();
  QStringList ours;
  for (const QString& line : synced) {
    // Syncs outside the pending folder, such as those of the database, are left out.
    if (line.startsWith(folder)) ours << line;
  }
  // The whole order in two entries: first the bytes under the name with .part, then the folder, by
  // then holding the final name and no .part. So the rename lies between the two, and a rename
  // before the first sync or a missing folder sync would change this list.
  EXPECT_EQ(ours, QStringList({folder + "/" + id + ".part", folder + " " + id}));
  // Qt reports the current user's rights beside the owner's, so those bits are masked out. What is
  // left must be exactly the owner's, 0700 for the folder and 0600 for the copy; a single right
  // for group or others breaks the equality.
  EXPECT_EQ(
      QFile::permissions(pendingFolder()) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(QFile::permissions(QDir(pendingFolder()).filePath(id)) &
                ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(SyncFilesTest, DraftsTheStoreWillNotQueueLeaveNothing) {
  start(false);
  struct Case {
    const char* name;
    std::string chatId;
    std::string caption;
    std::optional<std::string> replyTo;
    std::optional<DraftProblem> problem;
  };
  // The caption limit is tested from both sides: 4096 characters pass and 4097 are refused. "c-7"
  // is refused as the target of a reply, while a proper message id passes even though the store
  // does not hold that message.
  const Case cases[] = {
      {"not a chat", "chat-1", "", std::nullopt, DraftProblem::badChat},
      {"caption too long", chat(1), std::string(4097, 'a'), std::nullopt, DraftProblem::tooLong},
      {"a reply to no message", chat(1), "", std::string("c-7"), DraftProblem::badReply},
      {"the longest caption", chat(1), std::string(4096, 'a'), std::nullopt, std::nullopt},
      {"no caption", chat(1), "", messageId(1), std::nullopt},
  };
  int queued = 0;
  for (const Case& c : cases) {
    MediaDraft draft = photo("x", c.caption);
    draft.replyTo = c.replyTo;
    try {
      await(sync->sendMedia(c.chatId, draft));
      // Reached only when nothing was thrown, so it fails for a case that expected a refusal. The
      // catch covers the opposite: a refusal where none was expected compares unequal to the empty
      // problem.
      EXPECT_FALSE(c.problem) << c.name;
      ++queued;
    } catch (const DraftRefused& refused) {
      EXPECT_EQ(std::optional(refused.problem()), c.problem) << c.name;
    }
  }
  // Two of the five drafts are accepted, and the outbox holds exactly those two rows: a refusal
  // happens before anything is written.
  EXPECT_EQ(await(database->outboxRows()).size(), static_cast<std::size_t>(queued));

  MediaDraft missing{.path = sources_.filePath("none"), .kind = "photo", .mime = "image/png"};
  // The missing file is noticed before a row is written, unlike a file that vanishes later, which
  // leaves a failed message in the next test.
  EXPECT_THROW(await(sync->sendMedia(chat(1), missing)), std::filesystem::filesystem_error);
  EXPECT_EQ(await(database->outboxRows()).size(), static_cast<std::size_t>(queued));

  // A store without a pending folder sends no files.
  auto textOnly = std::make_shared<ChatSync>(database, kMe, clock, std::nullopt, socket, scripted);
  MediaDraft draft = photo("x");
  try {
    await(textOnly->sendMedia(chat(1), draft));
    ADD_FAILURE() << "a store without a folder queued a file";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "this store sends no files");
  }
}

TEST_F(SyncFilesTest, ACopyThatFailsLeavesTheMessageFailed) {
  start(false);
  LogCapture log;
  MediaDraft draft = photo("0123456789");
  // The file goes away after it was measured, before it is copied.
  Subscription vanish = Subscription::connect(sync.get(), &ChatSync::uploadChanged,
                                              [&] { QFile::remove(draft.path); });
  const std::string clientId = await(sync->sendMedia(chat(1), draft));
  settle();
  EXPECT_EQ(sync->upload(clientId), UploadView::copyFailed());
  // The outbox row stays and is marked failed, so the message does not vanish from the thread,
  // while its file row is dropped because there is nothing left to upload.
  EXPECT_TRUE(await(database->outboxRow(clientId))->failed);
  EXPECT_EQ(fileOf(clientId), std::nullopt);
  EXPECT_TRUE(pendingFiles().isEmpty()) << "no .part is left";
  EXPECT_EQ(storeLines(log), QStringList{"could not keep a file to send (2)"});
}

TEST_F(SyncFilesTest, TheMessageGoesOutWhenTheUploadOpensAndTheCopyStaysWhileItIsProcessed) {
  start();
  known(chat(1));
  known(chat(2));
  // Requests with a key in this list get no answer until release(). Here the upload is stopped
  // while it asks to be opened.
  scripted->holdKeys = {"open"};
  const std::string file = sendPhoto(chat(1));
  const std::string after = sendText(chat(1), "after");
  const std::string elsewhere = sendText(chat(2), "elsewhere");
  // Order is kept within a chat and not across chats: "after" waits behind the file in chat 1,
  // while chat 2 goes on.
  EXPECT_EQ(sentClientIds(), Ids{elsewhere}) << "a file opening holds the later rows of its chat";
  EXPECT_EQ(sync->upload(file)->state, UploadState::starting);

  // The next stop is set before the held request is let go. The open and part 1 then pass, and the
  // upload stops in part 2.
  scripted->holdKeys = {"part 2"};
  scripted->release();
  elapse(100);  // progress is told at most every 100 ms
  Json media{{"id", "m1"}};
  EXPECT_EQ(eventOf(file)["media"], media) << "the media id is in the queued event";
  // The media is added without moving the other keys: "type" is still the first one.
  EXPECT_EQ(eventOf(file).items().begin().key(), "type");
  // The file goes as soon as its upload has opened, long before all parts are up, and the text
  // behind it follows at once.
  EXPECT_EQ(sentClientIds(), (Ids{elsewhere, file, after}));
  EXPECT_EQ(sentOf("message.send")[1]["media"], media);
  std::optional<OutboxFileRow> row = fileOf(file);
  EXPECT_EQ(row->mediaId, "m1");
  EXPECT_EQ(row->partSize, 4);
  EXPECT_EQ(row->received, "[1]") << "stored while it uploads";
  EXPECT_EQ(sync->upload(file)->state, UploadState::uploading);
  // Parts 1 and 2 are 4 bytes each, so 8 of 10 are gone: 0.8. Part 2 counts for the progress
  // although its answer is still out, but the stored list stays at [1], because a restart may rely
  // only on parts the service has confirmed.
  EXPECT_DOUBLE_EQ(sync->upload(file)->progress, 0.8) << "part 1 held and part 2 taken";

  std::vector<std::optional<UploadView>> heard;
  Subscription watching =
      sync->watchUpload(file, [&](const std::optional<UploadView>& v) { heard.push_back(v); });
  scripted->release();
  settle();
  EXPECT_EQ(sync->upload(file), (UploadView{UploadState::done, 1.0, std::nullopt}));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), sync->upload(file));
  // The row outlives the upload. Its state tells a later start that the bytes are up and just the
  // copy is still to be cleared away.
  EXPECT_EQ(fileOf(file)->state, "uploaded");
  EXPECT_EQ(fileOf(file)->received, "[1]") << "not written once it is no longer uploading";
  EXPECT_EQ(pendingFiles().size(), 1) << "the thread still shows the queued message";

  ack(file, mine(5, chat(1), 2, "m1", "uploading"));
  EXPECT_EQ(pendingFiles().size(), 1) << "the service is still processing the media";
  // Revision 2 brings the ready state. From here the thread can show the service's file, so the
  // copy and its row go together.
  serve(updated(mine(5, chat(1), 2, "m1", "ready", 2)));
  EXPECT_EQ(fileOf(file), std::nullopt);
  EXPECT_TRUE(pendingFiles().isEmpty());
  EXPECT_EQ(sync->upload(file)->state, UploadState::done) << "the last view stays";
}

TEST_F(SyncFilesTest, AFileWaitingForAPlaceLetsTheLaterRowsOfItsChatGoFirst) {
  start();
  for (int n = 1; n <= 4; ++n) known(chat(n));
  scripted->holdKeys = {"open"};
  // Each in a chat of its own, so that the limit on open uploads stops the fourth file and not the
  // order within a chat.
  for (int n = 2; n <= 4; ++n) sendPhoto(chat(n));  // three opening: every place taken
  const std::string waiting = sendPhoto(chat(1));
  const std::string after = sendText(chat(1), "after");
  EXPECT_EQ(scripted->heldRequests(), 3);
  EXPECT_EQ(sync->upload(waiting)->state, UploadState::starting);
  // The difference to the test before: a file that is opening holds the rows behind it, but one
  // still waiting for a place does not, as it could block its chat for as long as the other
  // uploads take.
  EXPECT_EQ(sentClientIds(), Ids{after});
  scripted->holdKeys.clear();
  scripted->release();
  settle();
  // Four photos and one text: with the places free again, the waiting file went out as well.
  EXPECT_EQ(sentClientIds().size(), 5u);
}

TEST_F(SyncFilesTest, AnUploadThatFailsTakesItsCopyAndRowAlong) {
  start();
  known(chat(1));
  // Refused before it opened: the message never went and is marked failed.
  scripted->script["open"] = {answer(413, Json{{"error", "too_large"}})};
  // The open is held until the text is queued behind the file, so the refusal has a waiting row to
  // set free.
  scripted->holdKeys = {"open"};
  const std::string big = sendPhoto(chat(1));
  const std::string after = sendText(chat(1), "after");
  scripted->holdKeys.clear();
  scripted->release();
  settle();
  EXPECT_EQ(sync->upload(big), (UploadView{UploadState::failed, 0.0, UploadProblem::tooLarge}));
  EXPECT_TRUE(await(database->outboxRow(big))->failed);
  EXPECT_EQ(fileOf(big), std::nullopt);
  EXPECT_TRUE(pendingFiles().isEmpty());
  EXPECT_EQ(sentClientIds(), Ids{after}) << "the chat goes on";

  // Gone after it opened: the message went with its media id and stays as it is.
  scripted->script["part 2"] = {answer(404)};
  const std::string gone = sendPhoto(chat(1));
  // Part 2 is answered with 404, so the upload ends after the message has gone out with its media
  // id. The outbox row is not marked failed then, since the service may already have the message.
  EXPECT_EQ(sync->upload(gone)->problem, UploadProblem::gone);
  EXPECT_EQ(sync->upload(gone)->state, UploadState::failed);
  std::optional<OutboxRow> row = await(database->outboxRow(gone));
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->failed);
  EXPECT_EQ(sentClientIds().back(), gone);
  EXPECT_EQ(fileOf(gone), std::nullopt);
  EXPECT_TRUE(pendingFiles().isEmpty());
}

TEST_F(SyncFilesTest, AMessageWithdrawnWhileItsFileIsCopiedNeverUploads) {
  start();
  known(chat(1));
  // The only worker of the pool is busy until the test lets it go: the copy waits.
  QThreadPool* pool = QThreadPool::globalInstance();
  // The pool is shared by the whole process, so its size is saved here and put back at the end;
  // otherwise later tests would run with one thread.
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  QSemaphore busy;
  // The job holds a reference to the semaphore on this stack frame. The waitForDone below makes
  // sure the job has ended before the test returns.
  pool->start([&busy] { busy.acquire(); });
  MediaDraft draft = photo("0123456789");
  std::string clientId;
  // sendMedia returns the client id only after the copy, which is stuck here. The id is taken from
  // the signal told when the message is queued.
  Subscription queued =
      Subscription::connect(sync.get(), &ChatSync::uploadChanged,
                            [&](const QString& id) { clientId = id.toStdString(); });
  SharedFuture<std::string> sending = share(sync->sendMedia(chat(1), draft));
  ASSERT_TRUE(waitFor([&] { return !clientId.empty(); }));
  // Ended as soon as the id is known, so later signals no longer write to clientId.
  queued.cancel();
  std::vector<std::optional<UploadView>> heard;
  Subscription watching =
      sync->watchUpload(clientId, [&](const std::optional<UploadView>& v) { heard.push_back(v); });
  EXPECT_TRUE(await(sync->cancel(clientId)));
  // Exactly one call, with no view: the withdrawal is told at once and does not wait for the copy.
  EXPECT_EQ(heard, (std::vector<std::optional<UploadView>>{std::nullopt}));
  EXPECT_FALSE(sending.isFinished());

  busy.release();
  // The send still ends normally and returns its id, although the message has been withdrawn.
  EXPECT_EQ(await(sending), clientId);
  // The worker must be idle before the pool gets its old size back and the folder is checked, or
  // the late copy could still be on its way.
  pool->waitForDone();
  pool->setMaxThreadCount(threads);
  settle();
  EXPECT_TRUE(pendingFiles().isEmpty()) << "the late copy was deleted at once";
  EXPECT_TRUE(scripted->calls.empty()) << "no upload started";
  EXPECT_EQ(fileOf(clientId), std::nullopt);
  EXPECT_EQ(sync->upload(clientId), std::nullopt);
}

TEST_F(SyncFilesTest, APausedUploadIsWokenEveryThirtySecondsWhileTheSocketIsOpen) {
  start();
  known(chat(1));
  // Eight refusals cover two rounds of four tries. The ninth request gets the transport's normal
  // answer, which lets the upload finish at the end.
  scripted->script["part 1"] = std::deque<UploadAnswer>(8, answer(503));
  const std::string file = sendPhoto(chat(1), "abcd");
  // Tries at 0, 1, 5 and 15 s make four calls. After the fourth refusal the upload pauses and its
  // 30 s timer starts.
  elapse(15'000);  // retries after 1, 4 and 10 s
  EXPECT_EQ(sync->upload(file)->state, UploadState::paused);
  EXPECT_EQ(calls("part 1"), 4);
  // The timer is due at 45 s; this stops at 44.999 s, so nothing may have been sent yet.
  elapse(29'999);
  EXPECT_EQ(calls("part 1"), 4);
  elapse(1);
  EXPECT_EQ(calls("part 1"), 5) << "woken after 30 s";
  // The second round repeats the waits of 1, 4 and 10 s: tries 6, 7 and 8 come at 46, 50 and 60 s,
  // and the upload pauses again.
  elapse(15'000);
  EXPECT_EQ(sync->upload(file)->state, UploadState::paused) << "paused again, with a new timer";
  // Set before the drop, so that the engine's attempts to connect again fail while the clock moves
  // on. The new timer falls due at 90 s, within this time.
  online = false;
  drop();
  elapse(60'000);
  EXPECT_EQ(calls("part 1"), 8) << "a timer that fires while the socket is down does nothing";
  online = true;
  elapse(60'000);
  EXPECT_EQ(sync->upload(file)->state, UploadState::done) << "the next open wakes it";
}

TEST_F(SyncFilesTest, CloseStopsUploadsButKeepsThemForTheNextRun) {
  start();
  known(chat(1));
  // Eight bytes make two parts: part 1 is confirmed and stored, part 2 is still under way when the
  // engine closes.
  scripted->holdKeys = {"part 2"};
  const std::string file = sendPhoto(chat(1), "abcdefgh");
  elapse(100);
  ASSERT_EQ(scripted->heldRequests(), 1);
  // A copy of the view, taken before the close, to compare with afterwards.
  const UploadView before = *sync->upload(file);
  await(sync->close());
  // The answer to part 2 comes after the close. It must change neither the row nor the view.
  scripted->release();
  settle();
  EXPECT_EQ(calls("delete"), 0) << "the service keeps it";
  std::optional<OutboxFileRow> row = fileOf(file);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->mediaId, "m1");
  // The confirmed part, the media id and the state "uploading" are what the next start needs to go
  // on; the restore tests below begin from such a row.
  EXPECT_EQ(row->received, "[1]");
  EXPECT_EQ(row->state, "uploading");
  EXPECT_EQ(sync->upload(file), before) << "views do not change at close";
  EXPECT_EQ(pendingFiles().size(), 1);
}

// Writes rows and files before start(), as if an earlier run had left them, and then looks at what
// the start makes of them.
class SyncRestoreTest : public SyncFilesTest {
 protected:
  // A file row and its outbox row as a previous run left them, and the copy when given.
  void leftOver(const std::string& clientId, const std::string& chatId,
                std::optional<QByteArray> copy, std::optional<std::string> mediaId,
                const std::string& state = "uploading", const std::string& received = "[]",
                std::int64_t attempts = 0, std::optional<std::int64_t> partSize = 4,
                bool queued = true) {
    // Without the outbox row, the message has already been taken by the service and just the file
    // row is left behind.
    if (queued) {
      ClientMessageSend e{.clientId = clientId, .chatId = chatId, .body = clientId};
      Json text = ClientEvent{e}.toJson();
      if (mediaId) text["media"] = Json{{"id", *mediaId}};
      writeOutbox(clientId, chatId, text.dump());
      // More than 0 attempts means that the message has been handed to the socket before, which
      // decides whether a lost copy fails it.
      if (attempts) {
        await(openDatabase()->execute(
            "outbox", "UPDATE outbox SET attempts = ?1 WHERE client_id = ?2", attempts, clientId));
      }
    }
    // In the companion the outer optional says whether a column is written and the inner one may
    // be null, so a missing media id is stored as NULL and not left out. The part size goes in
    // only with a media id, since the service names both when it opens the upload. Without a copy
    // the size is a plain 8.
    OutboxFilesCompanion file{
        .clientId = clientId,
        .chatId = chatId,
        .file = clientId,
        .kind = "photo",
        .mime = "image/jpeg",
        .size = copy ? copy->size() : 8,
        .mediaId = std::optional<std::optional<std::string>>(mediaId),
        .partSize = std::optional<std::optional<std::int64_t>>(mediaId ? partSize : std::nullopt),
        .received = received,
        .state = state};
    await(openDatabase()->insertInto(AppDatabase::outboxFiles, file));
    if (copy) writePending(QString::fromStdString(clientId), *copy);
  }
  void writePending(const QString& name, const QByteArray& bytes = "x") {
    // The engine has not run yet, so the folder may not exist.
    QDir().mkpath(pendingFolder());
    QFile out(QDir(pendingFolder()).filePath(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  // A message of mine stored by the previous run.
  void storedMine(const std::string& clientId, Json m) {
    // The client id ties the stored message to its file row: the start uses it to see whether the
    // thread still needs the copy.
    await(openDatabase()->execute("messages",
                                  "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                  m["id"].get<std::string>(), m["chatId"].get<std::string>(),
                                  m["seq"].get<std::int64_t>(), m["rev"].get<std::int64_t>(),
                                  clientId, m.dump()));
  }
};

TEST_F(SyncRestoreTest, AnOpenedUploadResumesFromWhatTheServiceHolds) {
  leftOver("opened", chat(1), QByteArray("abcdefgh"), "m-r", "uploading", "[1]", 1);
  scripted->size = 8;
  // What the service reports: part 1 of two. The upload asks for the status first, then sends part
  // 2 and completes; part 1 is not sent again and no new upload is opened.
  scripted->held = {1};
  start();
  EXPECT_EQ(scripted->keys(), (std::vector<std::string>{"status", "part 2", "complete"}));
  EXPECT_EQ(scripted->calls[0].path, "/api/media/uploads/m-r");
  EXPECT_EQ(sentClientIds(), Ids{"opened"}) << "it already carried its media id";
  EXPECT_EQ(fileOf("opened")->state, "uploaded");
}

TEST_F(SyncRestoreTest, AnOpenedUploadWithoutAPartSizeResumesInPartsOfEightMebibytes) {
  leftOver("sizeless", chat(1), QByteArray("0123456789"), "m-r", "uploading", "[]", 1,
           std::nullopt);
  scripted->size = 10;
  // The fallback is 8 MiB, 8388608 bytes, so the ten bytes fit into one part. The script has to
  // count in the same size, or the parts of both sides would not match.
  scripted->partSize = Upload::kDefaultPartSize;  // as the service counts the parts
  start();
  EXPECT_EQ(scripted->keys(), (std::vector<std::string>{"status", "part 1", "complete"}));
  EXPECT_EQ(scripted->calls[1].bytes, "0123456789");
}

TEST_F(SyncRestoreTest, AnUploadThatNeverOpenedStartsAgainAndHoldsItsChat) {
  leftOver("fresh", chat(1), QByteArray("abcd"), std::nullopt);
  queueRow("text", chat(1));
  scripted->holdKeys = {"open"};
  // Offline first, to see that the restored file shows as waiting before anything is sent.
  start(false);
  EXPECT_EQ(sync->upload("fresh"), UploadView::waiting());
  reconnect();
  // Without a media id there is nothing to ask the status of, so the upload begins anew. Its
  // message waits for the new id, and the text behind it waits too.
  EXPECT_EQ(scripted->keys(), std::vector<std::string>{"open"});
  EXPECT_TRUE(sentClientIds().empty()) << "held until the new upload opens";
  scripted->holdKeys.clear();
  scripted->release();
  settle();
  EXPECT_EQ(sentClientIds(), (Ids{"fresh", "text"}));
}

TEST_F(SyncRestoreTest, MissingCopiesFailTheirMessagesUnlessAlreadySentWithTheirMedia) {
  // Three copies are missing, and what differs is how far each message had come: sent with its
  // media id, opened but never sent, and never opened.
  leftOver("sent", chat(1), std::nullopt, "m-sent", "uploading", "[]", 1);
  leftOver("opened-unsent", chat(2), std::nullopt, "m-unsent", "uploading", "[]", 0);
  leftOver("unopened", chat(3), std::nullopt, std::nullopt);
  LogCapture log;
  start(false);
  settle();
  EXPECT_EQ(storeLines(log).count("a file waiting to go up is gone"), 3);
  // This one stays as it is, because the service may already hold the message. The other two can
  // no longer be sent with their file and are marked failed.
  EXPECT_FALSE(await(database->outboxRow("sent"))->failed);
  EXPECT_TRUE(await(database->outboxRow("opened-unsent"))->failed);
  EXPECT_TRUE(await(database->outboxRow("unopened"))->failed);
  EXPECT_TRUE(await(database->selectFrom(AppDatabase::outboxFiles, "")).empty());
  // Known server uploads are deleted in every case.
  std::vector<QString> deleted;
  // Two deletions for three files: the upload that never opened has no id on the service and
  // nothing to delete there.
  for (const auto& call : scripted->calls) {
    if (call.key == "delete") deleted.push_back(call.path);
  }
  EXPECT_EQ(deleted,
            (std::vector<QString>{"/api/media/uploads/m-sent", "/api/media/uploads/m-unsent"}));
}

TEST_F(SyncRestoreTest, UploadedCopiesStayOnlyWhileTheThreadShowsThemProcessingAndStraysGo) {
  // No outbox row, but the stored message still shows its media as uploading: the copy is what the
  // thread can show, so it stays.
  leftOver("processing", chat(1), QByteArray("abcd"), "m-p", "uploaded", "[1]", 1, 4, false);
  storedMine("processing", mine(5, chat(1), 2, "m-p", "uploading"));
  // The same, but with the media ready: the copy has no more use and goes at the start.
  leftOver("ready", chat(1), QByteArray("abcd"), "m-r", "uploaded", "[1]", 1, 4, false);
  storedMine("ready", mine(6, chat(1), 3, "m-r", "ready"));
  // Fully uploaded, but its message is still in the outbox, so the copy stays until the service
  // has taken it.
  leftOver("queued", chat(2), QByteArray("abcd"), "m-q", "uploaded", "[1]", 1);
  // A half-written copy and a file without a row: nothing will ever send them, so the start
  // removes both.
  writePending("fresh.part");
  writePending("stray");
  QDir().mkpath(QDir(pendingFolder()).filePath("folder"));
  start(false);
  EXPECT_EQ(pendingFiles(), (QStringList{"processing", "queued"}));
  EXPECT_TRUE(QDir(QDir(pendingFolder()).filePath("folder")).exists()) << "folders stay";
  EXPECT_EQ(fileOf("ready"), std::nullopt);

  // The service shows the message ready: its copy goes.
  reconnect();
  known(chat(1));
  // A restored copy goes the same way as one from this run: the update to ready removes file and
  // row. The copy of the queued message is not touched.
  serve(updated(mine(5, chat(1), 2, "m-p", "ready", 2)));
  EXPECT_EQ(pendingFiles(), QStringList{"queued"});
  EXPECT_EQ(fileOf("processing"), std::nullopt);
}

}  // namespace
}  // namespace test
}  // namespace mirelvoss
