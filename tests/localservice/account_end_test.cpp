// The account's standing and notices as the gate screens read them, its picture, and its
// deletion.
#include <string>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "localservice/db.h"
#include "localservice/messages.h"
#include "localservice/uploads.h"
#include "tests/localservice/media_fixture.h"

namespace mirelvoss::test {
namespace {

// Adds short forms of the account and picture requests to the media fixture. The cookie decides
// who is asking, and {} stands for a request without a session.
class AccountEndTest : public MediaTest {
 protected:
  HttpReply call(const std::string& cookie, const QByteArray& method, const QString& path,
                 const std::optional<Json>& body = std::nullopt) {
    return httpCall(service.baseUrl(), method, path, body, cookie);
  }
  MeDto me(const std::string& cookie) {
    return MeDto::fromJson(call(cookie, "GET", "/api/me").body);
  }

  // One plain colour throughout, so two calls with the same size give equal bytes and a download
  // can be compared with a freshly made picture.
  static QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  }
  // A valid opening request for a square picture; tests spoil one property of it at a time.
  static Json avatarOpen(std::int64_t size, int side) {
    return Json{{"role", "avatar"}, {"kind", "photo"}, {"mime", "image/png"},
                {"size", size},     {"width", side},   {"height", side}};
  }
  // Opens a picture upload of ana's, sends its bytes and completes it; the media id and the
  // status of the completion.
  std::pair<std::string, int> uploadAvatar(const QByteArray& bytes, int side) {
    HttpReply opened =
        call(anaCookie, "POST", "/api/media/uploads", avatarOpen(bytes.size(), side));
    // An EXPECT, since the fatal ASSERT forms cannot be used in a function that returns a value.
    EXPECT_EQ(opened.status, 200) << opened.raw.toStdString();
    const std::string id = UploadStartResponse::fromJson(opened.body).mediaId;
    EXPECT_EQ(
        httpSend(service.baseUrl(), "PUT", uploadPath(id) + "/parts/1", bytes, anaCookie).status,
        200);
    // The completion's status is returned unchecked because some callers expect a refusal.
    return {id, complete(id)};
  }
  int fileCount() {
    // Counts what is really on disk, so files left behind by a removed upload are noticed even
    // when the database no longer knows them.
    return QDir(service.service().uploads().folder()).entryList(QDir::Files).size();
  }
};

TEST_F(AccountEndTest, StandingAndNoticesReadAsTheGateScreensNeedThem) {
  struct Case {
    Json access;
    const char* kind;
  };
  // Each standing carries different fields beside its kind, and the whole object has to come back
  // from /api/me unchanged.
  const Case cases[] = {
      {{{"kind", "suspended"}, {"until", "2030-05-01T10:00:00Z"}, {"reason", "spam"}}, "suspended"},
      {{{"kind", "closed"}, {"reason", "fraud"}}, "closed"},
      {{{"kind", "frozen"}, {"note", "kept"}}, "frozen"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        call({}, "POST", "/api/test/access", Json{{"email", kAna}, {"access", c.access}}).status,
        200);
    HttpReply reply = call(anaCookie, "GET", "/api/me");
    EXPECT_EQ(reply.body["access"], c.access);
    EXPECT_EQ(MeDto::fromJson(reply.body).access.kind(), c.kind);
    // While the account is restricted /api/me still answers, so the client can learn why, but the
    // chats are refused.
    EXPECT_EQ(call(anaCookie, "GET", "/api/chats").error(), "restricted");
  }
  call({}, "POST", "/api/test/access", Json{{"email", kAna}, {"access", {{"kind", "ok"}}}});
  EXPECT_EQ(call(anaCookie, "GET", "/api/chats").status, 200);
  // An access object without a kind is refused.
  EXPECT_EQ(call({}, "POST", "/api/test/access", Json{{"email", kAna}, {"access", Json::object()}})
                .status,
            400);

  ASSERT_EQ(call({}, "POST", "/api/test/notice",
                 Json{{"email", kAna}, {"notice", {"terms", "sensitive"}}})
                .status,
            200);
  EXPECT_EQ(me(anaCookie).consent.notice.size(), 2u);
  // Marking one notice as seen must leave the other one waiting, so the count goes from 2 to 1.
  call(anaCookie, "POST", "/api/consent", Json{{"seen", "terms"}});
  ASSERT_EQ(me(anaCookie).consent.notice.size(), 1u);
}

TEST_F(AccountEndTest, APictureIsASquarePngThatBecomesTheAccountsOnceProcessed) {
  struct Case {
    Json change;
    int status;
  };
  // Each case changes one aspect of an acceptable request: a shape that is not square, sides one
  // above 1024, another type, a chat that a picture must not have, and a size one byte above 5 *
  // 1024 * 1024, which alone answers 413.
  const Case refused[] = {{{{"width", 64}, {"height", 48}}, 400},
                          {{{"width", 1025}, {"height", 1025}}, 400},
                          {{{"mime", "image/jpeg"}}, 400},
                          {{{"chatId", chatId}}, 400},
                          {{{"size", 5'242'881}}, 413}};
  for (const Case& c : refused) {
    Json body = avatarOpen(1000, 64);
    // Named keys are overwritten and missing ones, such as chatId, are added.
    for (const auto& [key, value] : c.change.items()) body[key] = value;
    EXPECT_EQ(call(anaCookie, "POST", "/api/media/uploads", body).status, c.status) << body.dump();
  }
  // Announced square, but what arrives is not that square PNG: nothing of it is kept.
  EXPECT_EQ(uploadAvatar(sample(localservice::Sample::jpeg), 64).second, 400);
  // A genuine PNG this time, but 48 high where 64 was announced.
  EXPECT_EQ(uploadAvatar(png(64, 48), 64).second, 400);
  EXPECT_EQ(fileCount(), 0);

  auto [id, completed] = uploadAvatar(png(64, 64), 64);
  ASSERT_EQ(completed, 200);
  // Someone else's upload answers as if it did not exist.
  EXPECT_EQ(call(benCookie, "PUT", "/api/me/avatar", Json{{"mediaId", id}}).status, 404);
  HttpReply set = call(anaCookie, "PUT", "/api/me/avatar", Json{{"mediaId", id}});
  ASSERT_EQ(set.status, 200);
  const MeDto answered = MeDto::fromJson(set.body);
  // Processing may or may not be over when the answer is written, so either the picture or its
  // pending id is accepted.
  EXPECT_TRUE(answered.avatar || answered.avatarProcessingId == id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return me(anaCookie).avatar.has_value(); }, 10'000));
  const MeDto withPicture = me(anaCookie);
  EXPECT_EQ(withPicture.avatar->mediaId, id);
  EXPECT_FALSE(withPicture.avatarProcessingId);
  // Anyone signed in may load it through its signed address, nobody without a session.
  HttpReply picture = fetch(withPicture.avatar->url, cleoCookie);
  EXPECT_EQ(picture.status, 200);
  // The picture is served with the very bytes that were uploaded.
  EXPECT_EQ(picture.raw, png(64, 64));
  EXPECT_EQ(fetch(withPicture.avatar->thumbUrl, benCookie).status, 200);
  EXPECT_EQ(fetch(withPicture.avatar->url, {}).status, 404);

  // A new picture replaces the old one, whose files go.
  auto [second, secondCompleted] = uploadAvatar(png(32, 32), 32);
  ASSERT_EQ(secondCompleted, 200);
  call(anaCookie, "PUT", "/api/me/avatar", Json{{"mediaId", second}});
  ASSERT_TRUE(QTest::qWaitFor(
      // Copied: clang 14 cannot capture a structured binding.
      [&, second = second] {
        std::optional<AvatarDto> avatar = me(anaCookie).avatar;
        return avatar && avatar->mediaId == second;
      },
      10'000));
  EXPECT_EQ(fetch(withPicture.avatar->url, cleoCookie).status, 404);

  HttpReply removed = call(anaCookie, "DELETE", "/api/me/avatar");
  ASSERT_EQ(removed.status, 200);
  EXPECT_FALSE(MeDto::fromJson(removed.body).avatar);
  // The folder being empty also shows that the first picture's files went when the second took its
  // place.
  EXPECT_EQ(fileCount(), 0);
}

TEST_F(AccountEndTest, DeletionRemovesTheAccountsSessionsMessagesAndMedia) {
  // The socket and a second session exist before the deletion, so that it can be seen to end both.
  SocketClient ana(service.socketUrl(), anaCookie);
  const std::string otherSession = service.sessionFor(kAna);
  ready(ana, sample(localservice::Sample::jpeg), "photo", "image/jpeg", "p1");
  service.service().messages().post(benId, chatId, "Hallo");
  // This chat does not involve the deleted account and serves as the control for the last checks.
  const std::string cleoChat = service.openChat(kBen, "cleo@example.test");
  service.service().messages().post(cleoId, cleoChat, "Salut");
  // Without this the later check for 0 files would pass even if nothing had ever been stored.
  ASSERT_GT(fileCount(), 0);
  HttpReply device =
      call(anaCookie, "POST", "/api/native/device", Json{{"platform", "linux"}, {"appVersion", 2}});
  ASSERT_EQ(device.status, 200);
  const std::string deviceKey = NativeDeviceResponse::fromJson(device.body).deviceKey;

  // Neither a missing confirmation nor the text "yes" will do; it has to be the JSON value true.
  // Both refusals must leave the account intact for the third request.
  EXPECT_EQ(call(anaCookie, "DELETE", "/api/account", Json::object()).status, 400);
  EXPECT_EQ(call(anaCookie, "DELETE", "/api/account", Json{{"confirm", "yes"}}).status, 400);
  ASSERT_EQ(call(anaCookie, "DELETE", "/api/account", Json{{"confirm", true}}).status, 200);

  EXPECT_EQ(ana.waitClosed(), 4001);
  for (const std::string& cookie : {anaCookie, otherSession})
    EXPECT_EQ(call(cookie, "GET", "/api/me").status, 401);
  EXPECT_EQ(fileCount(), 0);
  localservice::Db& db = service.service().db();
  // The database is asked directly, as the account's sessions no longer work. The chat also held a
  // message from the other member, so the whole chat has to be emptied.
  EXPECT_EQ(
      db.query("SELECT COUNT(*) FROM messages WHERE chat_id = ?1").bind(1, chatId).intOrNone(), 0);
  // The whole table can be expected empty because the deleted account made the only upload in this
  // test.
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM uploads").intOrNone(), 0);
  EXPECT_FALSE(service.service().accounts().byEmail(kAna));
  // Its device key no longer speaks for anyone.
  const QByteArray notice = R"({"kind":"message","chatId":"c","messageId":"m"})";
  // Written out by hand because the request is authorized by a device key in its header instead of
  // a session cookie.
  const QByteArray reply =
      rawExchange(service.port(),
                  "POST /api/native/notice HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Device " +
                      QByteArray::fromStdString(deviceKey) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(notice.size()) + "\r\nConnection: close\r\n\r\n" + notice);
  // "HTTP/1.1 " takes 9 characters, so the three after it are the status code.
  EXPECT_EQ(reply.mid(9, 3), "401");
  // Nobody else lost anything but the chat with the account.
  ChatsResponse benChats = ChatsResponse::fromJson(call(benCookie, "GET", "/api/chats").body);
  ASSERT_EQ(benChats.chats.size(), 1u);
  EXPECT_EQ(benChats.chats[0].id, cleoChat);
  // The control chat still has its one message, so its last sequence number is 1.
  EXPECT_EQ(benChats.chats[0].lastSeq, 1);
}

}  // namespace
}  // namespace mirelvoss::test
