#pragma once
// Media in the chat of ana and ben: upload a file whole, send it as a message, and wait for
// the state that processing brings. The service runs on a ManualClock, so tests can let
// signed addresses and openings end.
#include <functional>
#include <optional>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include "app/gen/api.h"
#include "base/manual_clock.h"
#include "localservice/media_samples.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {

class MediaClock {
 protected:
  ManualClock clock;
};

class MediaTest : public MediaClock, public TwoPeopleTest {
 protected:
  MediaTest() : TwoPeopleTest(&clock) {}

  // The bytes of a sample made for the test.
  QByteArray sample(localservice::Sample kind) {
    std::optional<QString> path = localservice::writeSample(kind, folder.path());
    EXPECT_TRUE(path) << localservice::sampleInfo(kind).fileName;
    QFile file(path.value_or(QString()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Opens an upload of ana's (or of another account, by cookie) and sends its one part.
  std::string upload(const QByteArray& bytes, const std::string& kind, const std::string& mime,
                     const std::string& cookie = {}) {
    const std::string who = cookie.empty() ? anaCookie : cookie;
    HttpReply opened = httpCall(
        service.baseUrl(), "POST", QStringLiteral("/api/media/uploads"),
        UploadInput{.chatId = chatId, .kind = {kind}, .mime = mime, .size = bytes.size()}.toJson(),
        who);
    EXPECT_EQ(opened.status, 200) << opened.raw.toStdString();
    const std::string id = UploadStartResponse::fromJson(opened.body).mediaId;
    EXPECT_EQ(
        httpSend(service.baseUrl(), "PUT", uploadPath(id) + QStringLiteral("/parts/1"), bytes, who)
            .status,
        200);
    return id;
  }
  int complete(const std::string& id, const std::string& cookie = {}) {
    return httpCall(service.baseUrl(), "POST", uploadPath(id) + QStringLiteral("/complete"),
                    std::nullopt, cookie.empty() ? anaCookie : cookie)
        .status;
  }
  static QString uploadPath(const std::string& id) {
    return QStringLiteral("/api/media/uploads/") + QString::fromStdString(id);
  }

  // Sends the media as ana's message (with a view-once timer, when given); the acknowledged
  // message.
  MessageDto sendMedia(SocketClient& ana, const std::string& mediaId, const std::string& clientId,
                       const std::optional<Json>& timer = std::nullopt,
                       const std::string& caption = "") {
    Json send = sendEvent(clientId, caption);
    send["media"] = {{"id", mediaId}};
    if (timer) send["timer"] = *timer;
    ana.send(send);
    return read<ServerMessageAck>(ana.waitFor("message.ack")).message;
  }

  // The "message.updated" whose media has reached that state.
  static MessageDto updatedTo(SocketClient& side, const std::string& state) {
    const Json event = side.waitFor("message.updated", [&](const Json& e) {
      return json::field(json::field(json::field(e, "message"), "media"), "state") == state;
    });
    return read<ServerMessageUpdated>(event).message;
  }

  // Uploads, sends and waits until the media is ready (or failed) for ana.
  MessageDto ready(SocketClient& ana, const QByteArray& bytes, const std::string& kind,
                   const std::string& mime, const std::string& clientId,
                   const std::string& state = "ready") {
    const std::string id = upload(bytes, kind, mime);
    sendMedia(ana, id, clientId);
    EXPECT_EQ(complete(id), 200);
    return updatedTo(ana, state);
  }

  HttpReply fetch(const std::string& address, const std::string& cookie,
                  const QList<QPair<QByteArray, QByteArray>>& headers = {},
                  const QByteArray& method = "GET") {
    return httpFetch(service.baseUrl(), method, QString::fromStdString(address), cookie, headers);
  }

  QTemporaryDir folder;
};

}  // namespace mirelvoss::test
