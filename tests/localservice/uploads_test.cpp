// Chunked uploads under /api/media/uploads: open, parts streamed to disk, status, completion,
// removal, the faults tests inject, and messages that carry an upload as their media.
#include <functional>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "localservice/media_samples.h"
#include "localservice/service.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

// Above the service's limit of 1 MiB for bodies read whole: parts must be streamed.
constexpr std::int64_t kPart = 1'500'000;

// Runs uploads through the HTTP routes as a client would: open gives an id, put sends numbered
// parts, status lists what has arrived, and a completion request closes the upload. The tests also
// look behind the routes, at the service's own record of state and parts and at the files in its
// folder, so that an answer can be compared with what was really kept. Requests made through the
// helpers act as Ana unless a cookie is given. Messages that carry an upload are followed over
// sockets, where both people see its state change.
class UploadsTest : public TwoPeopleTest {
 protected:
  // The service is given the same part size that the tests use to cut their bytes and to work out
  // how many parts to expect.
  UploadsTest() : TwoPeopleTest(nullptr, {.partSize = kPart}) {}

  // A request that is valid as it stands, so a test can spoil one field and know what caused the
  // refusal. The mime type is image/jpeg whatever the kind, which is why a completed "file"
  // reports it too.
  Json input(std::int64_t size, const std::string& kind = "photo") const {
    return UploadInput{.chatId = chatId, .kind = {kind}, .mime = "image/jpeg", .size = size}
        .toJson();
  }
  // An empty cookie stands for Ana's session, not for none. A request without a session has to go
  // through httpCall or httpSend directly.
  HttpReply call(const QByteArray& method, const QString& path,
                 const std::optional<Json>& body = std::nullopt, const std::string& cookie = {}) {
    return httpCall(service.baseUrl(), method, path, body, cookie.empty() ? anaCookie : cookie);
  }
  // Part numbers start at 1, and the bytes must be exactly that part's slice of the file. An empty
  // cookie means Ana here too.
  HttpReply put(const std::string& id, int n, const QByteArray& bytes,
                const std::string& cookie = {}) {
    return httpSend(service.baseUrl(), "PUT", partPath(id, n), bytes,
                    cookie.empty() ? anaCookie : cookie);
  }
  // The rest is appended as it is, so it has to bring its own leading slash.
  static QString path(const std::string& id, const char* rest = "") {
    return QStringLiteral("/api/media/uploads/") + QString::fromStdString(id) +
           QString::fromLatin1(rest);
  }
  static QString partPath(const std::string& id, int n) {
    return path(id) + QStringLiteral("/parts/") + QString::number(n);
  }
  // Uses EXPECT because an ASSERT can return only from a void function. After a refusal the test
  // therefore goes on, and the printed body shows why the upload was not opened.
  std::string open(std::int64_t size, const std::string& kind = "photo") {
    HttpReply reply = call("POST", QStringLiteral("/api/media/uploads"), input(size, kind));
    EXPECT_EQ(reply.status, 200) << reply.raw.toStdString();
    return UploadStartResponse::fromJson(reply.body).mediaId;
  }
  // The part numbers the service holds, each listed once and in ascending order, however they
  // arrived.
  std::vector<std::int64_t> status(const std::string& id) {
    HttpReply reply = call("GET", path(id));
    EXPECT_EQ(reply.status, 200);
    return UploadStatusResponse::fromJson(reply.body).received;
  }
  // Bytes that tell their positions apart.
  static QByteArray content(std::int64_t size) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // The product alone repeats after 256 bytes; the slowly growing quotient shifts the pattern.
    // Byte 0 is 0, byte 256 is 1, and byte 1,500,000, the first of part 2, is 248, so swapped
    // parts do not compare equal.
    for (qsizetype i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
  }
  localservice::Uploads& uploads() { return service.service().uploads(); }
  // Matches by prefix, so leftovers whose names begin with the id are counted along with the
  // finished parts. The order by name matters to the caller that joins the files back together.
  QStringList filesOf(const std::string& id) {
    return QDir(service.service().uploads().folder())
        .entryList({QString::fromStdString(id) + QStringLiteral("*")}, QDir::Files, QDir::Name);
  }
};

using Ints = std::vector<std::int64_t>;

TEST_F(UploadsTest, OpenChecksTheRequest) {
  struct Case {
    const char* name;
    // Edits a fresh valid body in place. It does nothing in the last case, where the body is right
    // and the session is what differs.
    std::function<void(Json&)> change;
    bool asCleo;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no chat", [](Json& j) { j.erase("chatId"); }, false, 400, "invalid"},
      {"another role", [](Json& j) { j["role"] = "avatar"; }, false, 400, "invalid"},
      {"unknown kind", [](Json& j) { j["kind"] = "sticker"; }, false, 400, "invalid"},
      {"empty mime", [](Json& j) { j["mime"] = ""; }, false, 400, "invalid"},
      {"negative size", [](Json& j) { j["size"] = -1; }, false, 400, "invalid"},
      {"size as text", [](Json& j) { j["size"] = "10"; }, false, 400, "invalid"},
      {"name not text", [](Json& j) { j["name"] = 3; }, false, 400, "invalid"},
      {"too large", [](Json& j) { j["size"] = 3'000'000'000LL; }, false, 413, "too_large"},
      {"a chat she is not in", [](Json&) {}, true, 404, "not_found"},
  };
  for (const Case& c : cases) {
    Json body = input(10);
    c.change(body);
    HttpReply reply =
        call("POST", QStringLiteral("/api/media/uploads"), body, c.asCleo ? cleoCookie : anaCookie);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
  // Goes past the call helper, which would fill in Ana's cookie, to show that a good body without
  // a session gets 401.
  EXPECT_EQ(
      httpCall(service.baseUrl(), "POST", QStringLiteral("/api/media/uploads"), input(10)).status,
      401);

  // One byte more than three full parts: 4,500,001 bytes at 1,500,000 each make four parts, the
  // last holding a single byte. The count has to round up.
  HttpReply ok = call("POST", QStringLiteral("/api/media/uploads"), input(3 * kPart + 1));
  ASSERT_EQ(ok.status, 200);
  UploadStartResponse started = UploadStartResponse::fromJson(ok.body);
  EXPECT_EQ(started.partSize, kPart);
  EXPECT_EQ(started.parts, 4);
  EXPECT_EQ(uploads().state(started.mediaId), "open");
}

TEST_F(UploadsTest, PartsAreCheckedKeptAndCompletedInAnyOrder) {
  // A file: kept as it came, ready at once.
  const QByteArray bytes = content(2 * kPart + 1000);
  // The 3,001,000 bytes make two parts of 1,500,000 and a third of 1,000.
  const std::string id = open(bytes.size(), "file");

  // Part 2 goes first, so the service cannot take parts for a plain sequence that starts at 1.
  EXPECT_EQ(put(id, 2, bytes.mid(kPart, kPart)).status, 200);
  EXPECT_EQ(status(id), Ints{2});
  // A completion that comes too early leaves the upload open and names the parts already held,
  // from which a client can tell what to send next.
  HttpReply early = call("POST", path(id, "/complete"));
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.error(), "parts_missing");
  EXPECT_EQ(early.body["received"], Json::array({2}));

  struct Refusal {
    const char* name;
    QString path;
    QByteArray body;
    std::string cookie;
    int status;
    const char* error;
  };
  // All of these are sent while parts 1 and 3 are missing. Valid numbers run from 1 to 3, so 0 and
  // 4 fall just outside on either side, and 999 bytes miss the last part's size by one. The
  // entries for Ben and for no session carry a correct part 3, which leaves the session as the one
  // reason to refuse.
  const Refusal refusals[] = {
      {"the last part one byte short", partPath(id, 3), bytes.right(999), anaCookie, 400,
       "size_mismatch"},
      {"a part the file does not have", partPath(id, 4), QByteArray(), anaCookie, 400, "invalid"},
      {"part 0", partPath(id, 0), QByteArray(), anaCookie, 400, "invalid"},
      {"not a number", path(id, "/parts/x"), QByteArray(), anaCookie, 400, "invalid"},
      {"someone else's upload", partPath(id, 3), bytes.right(1000), benCookie, 404, "not_found"},
      {"no session", partPath(id, 3), bytes.right(1000), std::string(), 401, "unauthorized"},
      {"no such upload", partPath("nope", 1), QByteArray("x"), anaCookie, 404, "not_found"},
  };
  for (const Refusal& r : refusals) {
    // Sent with httpSend so that the empty cookie stays empty instead of turning into Ana's.
    HttpReply reply = httpSend(service.baseUrl(), "PUT", r.path, r.body, r.cookie);
    EXPECT_EQ(reply.status, r.status) << r.name;
    EXPECT_EQ(reply.error(), r.error) << r.name;
  }
  // Ben shares the chat, but the upload answers to the person who opened it.
  EXPECT_EQ(call("GET", path(id), std::nullopt, benCookie).status, 404);

  EXPECT_EQ(put(id, 3, bytes.right(1000)).status, 200);
  EXPECT_EQ(put(id, 1, bytes.left(kPart)).status, 200);
  EXPECT_EQ(put(id, 1, bytes.left(kPart)).status, 200) << "a part sent again replaces itself";
  EXPECT_EQ(status(id), (Ints{1, 2, 3}));
  // This record keeps arrivals in order and repeats included, while status lists a part once. The
  // refused attempts at part 3 are not in it.
  EXPECT_EQ(uploads().partsTaken(id), (std::vector<int>{2, 3, 1, 1}));

  HttpReply done = call("POST", path(id, "/complete"));
  ASSERT_EQ(done.status, 200);
  UploadCompleteResponse completed = UploadCompleteResponse::fromJson(done.body);
  EXPECT_EQ(completed.state, "ready");
  EXPECT_EQ(completed.mime, "image/jpeg");
  EXPECT_EQ(uploads().state(id), "ready");
  EXPECT_EQ(call("POST", path(id, "/complete")).status, 200) << "completing twice is no error";
  EXPECT_EQ(put(id, 1, bytes.left(kPart)).error(), "invalid") << "no parts after completion";

  // What rests on disk is the file, part by part, and nothing half-written.
  QByteArray stored;
  const QStringList files = filesOf(id);
  // Exactly three files: the second copy of part 1 took the place of the first instead of resting
  // beside it.
  ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
  for (const QString& name : files) {
    QFile part(QDir(uploads().folder()).filePath(name));
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    stored += part.readAll();
  }
  // Compared inside EXPECT_TRUE, a mismatch does not print both arrays of some 3 MB.
  EXPECT_TRUE(stored == bytes);
}

TEST_F(UploadsTest, InjectedFaultsHitTheirRequestsOnly) {
  const QByteArray bytes = content(2 * kPart);
  const std::string id = open(bytes.size());
  // Bound to part 2 and to two uses, so the first two attempts below get 429 and the third gets
  // through.
  uploads().addFault({.step = "part", .part = 2, .answer = 429, .times = 2});
  // Qt's HTTP client sends a request again, twice, when the connection breaks before an
  // answer: three cuts in a row reach the caller.
  uploads().addFault({.step = "part", .part = 1, .drop = true, .times = 3});
  // Without a count the fault is used once: the first status request gets 503 and the next one is
  // answered.
  uploads().addFault({.step = "status", .answer = 503});

  EXPECT_EQ(put(id, 2, bytes.mid(kPart)).status, 429);
  EXPECT_EQ(put(id, 2, bytes.mid(kPart)).status, 429);
  EXPECT_EQ(put(id, 2, bytes.mid(kPart)).status, 200);
  // With no answer received, the reply's status is 0.
  HttpReply cut = put(id, 1, bytes.left(kPart));
  EXPECT_EQ(cut.status, 0) << "the connection was cut half-way through the body";
  EXPECT_EQ(call("GET", path(id)).status, 503);
  EXPECT_EQ(status(id), Ints{2}) << "nothing of the cut part was kept";
  // The one file left is that of part 2, stored before the cut.
  EXPECT_EQ(filesOf(id).size(), 1) << "and nothing of it rests on disk";
  // How often the client sends a cut request again depends on where the cut fell; the cuts
  // it did not use must not reach the requests below.
  uploads().clearFaults();

  // Through the test route: a part answered 200 and lost, and a completion that is cut.
  for (const Json& fault : {Json{{"step", "part"}, {"lose", true}},
                            Json{{"step", "complete"}, {"drop", true}, {"times", 3}},
                            Json{{"step", "open"}, {"answer", 500}}}) {
    // The first fault names no part and no count, so it falls on the next part sent, whichever
    // that is, and then it is spent.
    EXPECT_EQ(call("POST", QStringLiteral("/api/test/uploads/faults"), fault).status, 200);
  }
  EXPECT_EQ(
      call("POST", QStringLiteral("/api/test/uploads/faults"), Json{{"step", "part"}, {"times", 2}})
          .status,
      400)
      << "a fault must do something";
  // An answer is given here, so the refusal is about the step, which is not one the route takes.
  EXPECT_EQ(call("POST", QStringLiteral("/api/test/uploads/faults"),
                 Json{{"step", "sign"}, {"answer", 500}})
                .status,
            400);
  // The sender is told 200, yet the status that follows still lists part 2 alone. A client learns
  // of the loss by asking, not from the answer to its part.
  EXPECT_EQ(put(id, 1, bytes.left(kPart)).status, 200);
  EXPECT_EQ(status(id), Ints{2});
  // Part 1 is still missing, so without the cut this would be answered 409. The 0 shows that the
  // fault strikes before that check reaches the caller.
  EXPECT_EQ(call("POST", path(id, "/complete")).status, 0);
  EXPECT_EQ(call("POST", QStringLiteral("/api/media/uploads"), input(1)).status, 500);
  // The part fault is spent, so part 1 is kept this time. The completion after it succeeds only if
  // the three cuts have been used up by then.
  EXPECT_EQ(put(id, 1, bytes.left(kPart)).status, 200);
  EXPECT_EQ(call("POST", path(id, "/complete")).status, 200);
}

TEST_F(UploadsTest, MessagesCarryTheirUploadAndAreSentAgainWhenItIsReady) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  QTemporaryDir folder;
  // A completed photo goes through processing before it is ready, so this test uploads a real JPEG
  // instead of the made-up bytes of content.
  QFile photo(localservice::writeSample(localservice::Sample::jpeg, folder.path()).value());
  ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
  const QByteArray jpeg = photo.readAll();
  const std::string id = open(jpeg.size());
  // The text is left empty and the upload is attached by id before a single part has been sent.
  // The message goes out at once, and its media catches up later.
  Json send = sendEvent("c-1", "");
  send["media"] = {{"id", id}};
  ana.send(send);

  MessageDto acked = read<ServerMessageAck>(ana.waitFor("message.ack")).message;
  EXPECT_EQ(acked.kind, "photo");
  EXPECT_EQ(acked.body, "") << "a caption may be empty";
  ASSERT_TRUE(acked.media);
  EXPECT_EQ(acked.media->id, id);
  EXPECT_EQ(acked.media->state, "uploading");
  EXPECT_FALSE(acked.media->url);
  MessageDto received = read<ServerMessageNew>(ben.waitFor("message.new")).message;
  ASSERT_TRUE(received.media);
  EXPECT_EQ(received.media->state, "uploading");
  EXPECT_EQ(received.media->mime, "image/jpeg");
  EXPECT_EQ(received.media->size, jpeg.size());

  // One message per upload, and only the uploader's own, for the chat it was opened for.
  Json again = sendEvent("c-2", "again");
  again["media"] = {{"id", id}};
  ana.send(again);
  EXPECT_EQ(read<ServerMessageRefused>(ana.waitFor("message.refused")).reason, "invalid");
  Json stolen = ClientMessageSend{.clientId = "c-3", .chatId = chatId, .body = "mine"}.toJson();
  // The helper opens this upload as Ana, so Ben is naming one that is not his, in a chat he does
  // belong to.
  stolen["media"] = {{"id", open(5)}};
  ben.send(stolen);
  EXPECT_EQ(read<ServerMessageRefused>(ben.waitFor("message.refused")).reason, "invalid");

  // The sample goes up whole as part 1, which holds as long as it is no larger than one part.
  ASSERT_EQ(put(id, 1, jpeg).status, 200);
  ASSERT_EQ(call("POST", path(id, "/complete")).status, 200);
  // Both people get two updates in this order, first processing, then ready, and the revision
  // grows with each. A client can therefore tell the newer copy of the message from the older one.
  for (SocketClient* side : {&ana, &ben}) {
    MessageDto processing = read<ServerMessageUpdated>(side->waitFor("message.updated")).message;
    EXPECT_EQ(processing.id, acked.id);
    EXPECT_GT(processing.rev, acked.rev);
    ASSERT_TRUE(processing.media);
    EXPECT_EQ(processing.media->state, "processing");
    MessageDto updated = read<ServerMessageUpdated>(side->waitFor("message.updated")).message;
    EXPECT_GT(updated.rev, processing.rev);
    ASSERT_TRUE(updated.media);
    EXPECT_EQ(updated.media->state, "ready");
    // All three addresses must be present before the first is dereferenced below. While the upload
    // ran, the message had none.
    ASSERT_TRUE(updated.media->url && updated.media->thumbUrl && updated.media->downloadUrl);
    // /m/ and two segments of letters, digits, "_" and "-", then the end and the signature.
    const QString url = QString::fromStdString(*updated.media->url);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^/m/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+\\?e=[0-9]+&sig=[0-9a-f]+$"))
                    .match(url)
                    .hasMatch())
        << url.toStdString();
    EXPECT_TRUE(updated.media->urlsExpireAt);
  }
}

TEST_F(UploadsTest, RemovalDropsTheUploadButNotMediaAMessageShows) {
  // Five bytes over one part makes two parts, so an upload that has received part 1 alone is still
  // unfinished.
  const QByteArray bytes = content(kPart + 5);
  // No message carries this one, so removal takes everything: the status route, the service's
  // record and the file of part 1. A second removal finds nothing and gets 404.
  const std::string loose = open(bytes.size());
  ASSERT_EQ(put(loose, 1, bytes.left(kPart)).status, 200);
  EXPECT_EQ(call("DELETE", path(loose)).status, 200);
  EXPECT_EQ(call("GET", path(loose)).status, 404);
  EXPECT_EQ(uploads().state(loose), std::nullopt);
  EXPECT_TRUE(filesOf(loose).isEmpty());
  EXPECT_EQ(call("DELETE", path(loose)).status, 404);

  // An upload a message carries fails when removed unfinished; finished media stays.
  SocketClient ana(service.socketUrl(), anaCookie);
  const std::string unfinished = open(bytes.size());
  // Of kind "file", so it is ready as soon as it is completed, without a later processing update
  // that could be mistaken for an effect of the removals below.
  const std::string finished = open(3, "file");
  ASSERT_EQ(put(finished, 1, "abc").status, 200);
  ASSERT_EQ(call("POST", path(finished, "/complete")).status, 200);
  for (const auto& [clientId, id] : {std::pair{"c-1", unfinished}, std::pair{"c-2", finished}}) {
    Json send = sendEvent(clientId, "see");
    send["media"] = {{"id", id}};
    ana.send(send);
    ana.waitFor("message.ack");
  }
  // The request is answered 200 although the media stays, so the status alone does not tell
  // whether something was removed.
  EXPECT_EQ(call("DELETE", path(finished)).status, 200);
  EXPECT_EQ(uploads().state(finished), "ready");
  EXPECT_EQ(call("DELETE", path(unfinished)).status, 200);
  // The finished upload was removed first, so the first update being about the unfinished one
  // shows that the earlier removal announced nothing.
  MessageDto updated = read<ServerMessageUpdated>(ana.waitFor("message.updated")).message;
  ASSERT_TRUE(updated.media);
  EXPECT_EQ(updated.media->id, unfinished);
  EXPECT_EQ(updated.media->state, "failed");
  EXPECT_FALSE(ana.receives("message.updated")) << "the finished media was not touched";
}

}  // namespace
}  // namespace mirelvoss::test
