// Media under /m/: signed addresses, who may fetch them, byte ranges, HEAD, the body streamed
// and its faults, "media.sign", and the ready-made stickers under /ready/.
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "localservice/ids.h"
#include "localservice/media_routes.h"
#include "localservice/service.h"
#include "tests/localservice/media_fixture.h"

namespace mirelvoss::test {
namespace {

using localservice::Sample;

// Puts media through ready() as ana, takes the signed addresses out of the message that comes back
// and fetches them over HTTP: with fetch() for ordinary requests, and with rawExchange() or a bare
// socket where the bytes on the connection or their timing matter. Service, cookies and clock come
// from the fixture, and the clock is moved by hand so that an address can end without a wait. Each
// test that needs chat media opens ana's socket first, because ready() sends through it. The range
// parser is also called directly at the end, with no service.
class MediaServingTest : public MediaTest {
 protected:
  // A file of distinct bytes, sent as a file (kept as it came).
  static QByteArray content(int size) {
    // The bytes may start uninitialized because the loop below writes every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 256 term shifts each block of 256 by one: byte 0 is 0, byte 256 is (3328 + 1) & 0xff
    // = 1. The pattern therefore repeats after 65536 bytes, not after 256.
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 256) & 0xff);
    return bytes;
  }
};

TEST_F(MediaServingTest, AddressesWorkForTheChatOnlyAndUntilTheirEnd) {
  SocketClient ana(service.socketUrl(), anaCookie);
  const QByteArray bytes = content(300'000);
  const MessageDto message = ready(ana, bytes, "file", "application/pdf", "c-1");
  // Must be fatal, since the lines below dereference both optionals.
  ASSERT_TRUE(message.media && message.media->downloadUrl);
  EXPECT_FALSE(message.media->url) << "a file is only downloaded";
  const std::string address = *message.media->downloadUrl;
  // Anchored at both ends: id, variant, then exactly e and sig in that order. The end time is the
  // only captured group.
  const QRegularExpression shape(
      QStringLiteral("^/m/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+\\?e=([0-9]+)&sig=[0-9a-f]+$"));
  const QRegularExpressionMatch parts = shape.match(QString::fromStdString(address));
  ASSERT_TRUE(parts.hasMatch()) << address;
  // The end is one hour after signing, in milliseconds. The exact comparison needs the clock to
  // stand still between ready() and this line.
  EXPECT_EQ(parts.captured(1).toLongLong(), clock.nowMs() + 3'600'000);

  HttpReply whole = fetch(address, anaCookie);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.raw == bytes);
  EXPECT_EQ(whole.header("content-type"), "application/pdf");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(fetch(address, benCookie).status, 200) << "the other person of the chat";

  // Every way of not being allowed looks the same: 404, never another file.
  const std::string id = message.media->id;
  QString tampered = QString::fromStdString(address);
  // Swaps the last signature digit for another hex digit ('0' becomes '1', anything else '0'), so
  // the address keeps its valid shape and only the signature is wrong.
  tampered[tampered.size() - 1] = tampered.endsWith('0') ? '1' : '0';
  const std::string download = "/m/" + id + "/download";
  // The substr() rows move the genuine e and sig of the download address onto other paths, which
  // shows that a signature counts only for the id and variant it was made for.
  const std::pair<std::string, std::string> refused[] = {
      {address, ""},          // no cookie
      {address, cleoCookie},  // not in the chat
      {address, "nonsense"},  // no session
      {tampered.toStdString(), anaCookie},
      {download, anaCookie},                                                       // unsigned
      {"/m/" + id + "/file?" + address.substr(address.find('?') + 1), anaCookie},  // other variant
      {"/m/" + id + "?" + address.substr(address.find('?') + 1), anaCookie},       // short path
      {"/m/" + id + "/download/x?" + address.substr(address.find('?') + 1), anaCookie},
      {"/m/nope/download?" + address.substr(address.find('?') + 1), anaCookie},
  };
  for (const auto& [path, cookie] : refused) {
    HttpReply reply = fetch(path, cookie);
    EXPECT_EQ(reply.status, 404) << path << " with " << cookie;
    // Looks for the file's first 64 bytes, so a 404 that still carried the content would fail too.
    EXPECT_FALSE(reply.raw.contains(bytes.left(64))) << path;
  }
  // Address and cookie are both good here, so the 405 comes from the method alone.
  EXPECT_EQ(fetch(address, anaCookie, {}, "DELETE").status, 405);

  // Lands exactly on the e value checked above: the end itself no longer counts as valid.
  clock.advance(3'600'000);
  EXPECT_EQ(fetch(address, anaCookie).status, 404) << "after its end";
}

TEST_F(MediaServingTest, RangesAndHead) {
  SocketClient ana(service.socketUrl(), anaCookie);
  const QByteArray bytes = content(2'000'000);
  const std::string address =
      *ready(ana, bytes, "file", "application/zip", "c-1").media->downloadUrl;
  // first and count pick the slice of the file that the body must equal; the 416 rows leave them
  // at 0 because they are not read there.
  struct Case {
    const char* range;
    int status;
    qint64 first;
    qint64 count;
    const char* contentRange;
  };
  // Ends are inclusive and cut to the file: 1048576-2097151 stops at 1999999, which leaves 1999999
  // - 1048576 + 1 = 951424 bytes. A suffix counts from the back, so -5 starts at 2000000 - 5 =
  // 1999995. A start of 2000000 is one past the last byte, hence 416.
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/2000000"},
      {"bytes=1048576-2097151", 206, 1'048'576, 951'424, "bytes 1048576-1999999/2000000"},
      {"bytes=1999990-", 206, 1'999'990, 10, "bytes 1999990-1999999/2000000"},
      {"bytes=-5", 206, 1'999'995, 5, "bytes 1999995-1999999/2000000"},
      {"bytes=2000000-", 416, 0, 0, "bytes */2000000"},
      {"bytes=-0", 416, 0, 0, "bytes */2000000"},
      {"bytes=5-1", 200, 0, 2'000'000, ""},  // not understood: the whole file
      {"bytes=0-1,5-6", 200, 0, 2'000'000, ""},
  };
  for (const Case& c : cases) {
    HttpReply reply = fetch(address, anaCookie, {{"Range", c.range}});
    EXPECT_EQ(reply.status, c.status) << c.range;
    // The two 200 rows expect an empty value, since a whole file names no range.
    EXPECT_EQ(reply.header("content-range"), c.contentRange) << c.range;
    if (c.status != 416) {
      EXPECT_TRUE(reply.raw == bytes.mid(c.first, c.count)) << c.range;
      EXPECT_EQ(reply.header("content-length"), QByteArray::number(c.count)) << c.range;
    }
  }

  // HEAD has to announce the length that GET would send while sending no body.
  HttpReply head = fetch(address, anaCookie, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "2000000");
  EXPECT_TRUE(head.raw.isEmpty());
  HttpReply headRange = fetch(address, anaCookie, {{"Range", "bytes=10-19"}}, "HEAD");
  EXPECT_EQ(headRange.status, 206);
  EXPECT_EQ(headRange.header("content-length"), "10");
  // A refused HEAD sends no body either: the next answer on the connection reads right.
  const QByteArray heads =
      rawExchange(service.port(), "HEAD " + QByteArray::fromStdString(address) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD " +
                                      QByteArray::fromStdString(address) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Neither request carries a cookie, so the signed address is refused both times.
  EXPECT_TRUE(heads.startsWith("HTTP/1.1 404"));
  // Ending in the blank line shows that nothing followed the last headers.
  EXPECT_TRUE(heads.endsWith("\r\n\r\n")) << heads.toStdString();
  // Two status lines show that the first refusal left the connection open for the second request.
  EXPECT_EQ(heads.count("HTTP/1.1 404"), 2);
}

TEST_F(MediaServingTest, AStreamedBodyKeepsTheConnectionForTheNextRequest) {
  SocketClient ana(service.socketUrl(), anaCookie);
  const QByteArray bytes = content(3'000'000);
  const std::string address =
      *ready(ana, bytes, "file", "application/zip", "c-1").media->downloadUrl;
  // Left without its closing blank line so that each use below can add headers or end the request.
  const QByteArray get =
      "GET " + QByteArray::fromStdString(address) +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: pc_session=" + QByteArray::fromStdString(anaCookie);
  // Two requests in one write: the second waits for the whole first body, then is answered.
  const QByteArray answer = rawExchange(
      service.port(), get + "\r\n\r\n" + get + "\r\nRange: bytes=7-9\r\nConnection: close\r\n\r\n",
      10'000);
  const qsizetype second = answer.indexOf("HTTP/1.1 206");
  // Rules out -1 (no second answer) as well as 0 (the first answer missing).
  ASSERT_GT(second, 0);
  const qsizetype firstBody = answer.indexOf("\r\n\r\n") + 4;
  // Everything between the first blank line and the second status line must be the file, so a
  // short body or stray bytes between the answers would show.
  EXPECT_TRUE(answer.mid(firstBody, second - firstBody) == bytes);
  EXPECT_TRUE(answer.endsWith(bytes.mid(7, 3)));
}

TEST_F(MediaServingTest, TestModesSlowStallOrNeverAnswer) {
  SocketClient ana(service.socketUrl(), anaCookie);
  const QByteArray bytes = content(400'000);
  const MessageDto message = ready(ana, bytes, "file", "application/zip", "c-1");
  // Asks for the connection to be closed, which gives the slow part below a clear sign that the
  // answer is complete.
  const QByteArray request = "GET " + QByteArray::fromStdString(*message.media->downloadUrl) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: "
                             "pc_session=" +
                             QByteArray::fromStdString(anaCookie) + "\r\n\r\n";
  // Sets the mode for this one media id through the test route; the requests made after it are
  // served that way until the next call.
  auto mode = [&](const char* name) {
    EXPECT_EQ(httpCall(service.baseUrl(), "POST", QStringLiteral("/api/test/media/mode"),
                       Json{{"mediaId", message.media->id}, {"mode", name}}, anaCookie)
                  .status,
              200);
  };

  mode("silent");
  // Empty means that not even a status line arrived.
  EXPECT_TRUE(rawExchange(service.port(), request, 300).isEmpty());
  mode("stall");
  const QByteArray stalled = rawExchange(service.port(), request, 500);
  EXPECT_TRUE(stalled.startsWith("HTTP/1.1 200"));
  // The headers promise the full length even though the body stops early, so a client cannot tell
  // from them that the answer will stall.
  EXPECT_TRUE(stalled.contains("Content-Length: 400000"));
  const qsizetype body = stalled.size() - (stalled.indexOf("\r\n\r\n") + 4);
  EXPECT_GT(body, 0);
  EXPECT_LT(body, bytes.size()) << "the body stops half-way and the connection stays";
  mode("slow");
  // A socket of its own, because the answer has to be looked at while it is still arriving.
  QTcpSocket slow;
  slow.connectToHost(QHostAddress::LocalHost, service.port());
  ASSERT_TRUE(slow.waitForConnected(3000));
  slow.write(request);
  QByteArray early;
  // readAll() takes the bytes out of the socket, so the predicate must add them to early or they
  // would be lost to the final comparison.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (early += slow.readAll()).size() > 0; }, 3000));
  // early holds the headers too, so being under 400000 bytes proves that part of the body is still
  // to come.
  EXPECT_LT(early.size(), bytes.size()) << "the first pieces come alone";
  QByteArray all = early;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        all += slow.readAll();
        return slow.state() == QAbstractSocket::UnconnectedState;
      },
      10'000));
  // Bytes can still sit in the socket's buffer after the disconnect was seen.
  all += slow.readAll();
  EXPECT_TRUE(all.endsWith(bytes)) << "and it all arrives";
  // The empty name brings back ordinary serving.
  mode("");
  EXPECT_TRUE(rawExchange(service.port(), request, 3000).endsWith(bytes));
  EXPECT_EQ(httpCall(service.baseUrl(), "POST", QStringLiteral("/api/test/media/mode"),
                     Json{{"mediaId", message.media->id}, {"mode", "odd"}}, anaCookie)
                .status,
            400);
}

TEST_F(MediaServingTest, SignGivesFreshAddressesOfTheChatsReadyMediaOnly) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient cleo(service.socketUrl(), cleoCookie);
  const MessageDto message = ready(ana, sample(Sample::jpeg), "photo", "image/jpeg", "c-1");
  // Uploaded but not used in a message by this test, so it must be left out of the signed items.
  const std::string waiting = upload(content(10), "file", "application/zip");
  // Moves the end of a new address 60 seconds past the old one; with the clock unmoved the
  // comparison of the two addresses would have no ground.
  clock.advance(60'000);

  // One good id, one unknown, one not yet sent and the good one again: four ids in, one item out.
  ana.send(
      ClientMediaSign{.ids = {message.media->id, "nope", waiting, message.media->id}}.toJson());
  ServerMediaSigned signed_ = read<ServerMediaSigned>(ana.waitFor("media.signed"));
  ASSERT_EQ(signed_.items.size(), 1u) << "one item per ready media of the chat, once";
  const ServerMediaSignedItem& item = signed_.items[0];
  EXPECT_EQ(item.id, message.media->id);
  ASSERT_TRUE(item.url && item.thumbUrl && item.downloadUrl);
  EXPECT_NE(*item.url, *message.media->url) << "a later end";
  EXPECT_EQ(item.expiresAt, localservice::isoTime(clock.nowMs() + 3'600'000));
  EXPECT_EQ(fetch(*item.url, anaCookie).status, 200);

  // Someone outside the chat gets an empty list, not an error.
  cleo.send(ClientMediaSign{.ids = {message.media->id}}.toJson());
  EXPECT_TRUE(read<ServerMediaSigned>(cleo.waitFor("media.signed")).items.empty());
}

TEST_F(MediaServingTest, ReadyStickersNeedNoCookie) {
  HttpReply sticker = httpFetch(service.baseUrl(), "GET", QStringLiteral("/ready/wave.png"), "");
  EXPECT_EQ(sticker.status, 200);
  EXPECT_EQ(sticker.header("content-type"), "image/png");
  const QImage image = QImage::fromData(sticker.raw, "PNG");
  EXPECT_EQ(image.size(), QSize(160, 160));
  EXPECT_TRUE(image.hasAlphaChannel());
  // An unknown name, a missing extension, an empty name and an extra path segment.
  for (const char* path : {"/ready/nope.png", "/ready/wave", "/ready/", "/ready/a/wave.png"})
    EXPECT_EQ(httpFetch(service.baseUrl(), "GET", QString::fromLatin1(path), "").status, 404)
        << path;
}

TEST(ByteRangeTest, ReadsOneRangeOrAsksForTheWhole) {
  using localservice::parseRange;
  EXPECT_TRUE(parseRange("", 10).whole);
  EXPECT_TRUE(parseRange("items=0-1", 10).whole);
  EXPECT_TRUE(parseRange("bytes=a-1", 10).whole);
  // Twenty digits do not fit in 64 bits, so the header counts as not understood instead of as a
  // start past the end.
  EXPECT_TRUE(parseRange("bytes=99999999999999999999-", 10).whole);
  // A suffix longer than the file is cut to bytes 0 to 9, yet it stays a range: whole is false
  // even though every byte is covered.
  const auto tail = parseRange("bytes=-20", 10);
  EXPECT_FALSE(tail.whole);
  EXPECT_EQ(tail.first, 0);
  EXPECT_EQ(tail.last, 9);
  // An empty file has no byte 0, so even the widest range cannot be met.
  EXPECT_TRUE(parseRange("bytes=0-", 0).unsatisfiable);
}

}  // namespace
}  // namespace mirelvoss::test
