#pragma once
// The address registry against the local service: a real socket signed in as ana (its own
// timers on the system clock), the service and the registry on one manual clock, and every
// frame the socket sends recorded.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/media/media_addresses.h"
#include "app/gen/json_text.h"
#include "base/manual_clock.h"
#include "localservice/uploads.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {

// Passes everything through to the real connection and keeps each text frame sent.
class RecordedConnection final : public SocketConnection {
 public:
  RecordedConnection(SocketConnection* inner, std::shared_ptr<std::vector<Json>> sent)
      : inner_(inner), sent_(std::move(sent)) {
    connect(inner, &SocketConnection::text, this, &SocketConnection::text);
    connect(inner, &SocketConnection::binary, this, &SocketConnection::binary);
    connect(inner, &SocketConnection::done, this, &SocketConnection::done);
    connect(inner, &QObject::destroyed, this, &QObject::deleteLater);
  }
  SharedFuture<void> ready() const override {
    if (!inner_)
      return SharedFuture<void>::failed(std::make_exception_ptr(SocketException("gone")));
    return inner_->ready();
  }
  void startReading() override {
    if (inner_) inner_->startReading();
  }
  bool sendText(QByteArrayView utf8) override {
    if (!inner_ || !inner_->sendText(utf8)) return false;
    sent_->push_back(decodeJson(std::string_view(utf8.data(), utf8.size())));
    return true;
  }
  void close(int code) override {
    if (inner_) inner_->close(code);
  }

 private:
  QPointer<SocketConnection> inner_;
  std::shared_ptr<std::vector<Json>> sent_;
};

inline QCoro::Task<std::optional<QString>> addressesCookie(std::optional<QString> cookie) {
  co_return cookie;
}

class AddressesTest : public ::testing::Test {
 protected:
  AddressesTest() : service(&clock) {
    anaId = service.addAccount(kAna, "ana");
    service.addAccount(kBen, "ben");
    chatId = service.openChat(kAna, kBen);
    lifecycle.now = Lifecycle::resumed;
    auto activity = std::make_shared<Activity>(std::nullopt, lifecycle);
    const QString cookie = QString::fromStdString(service.sessionFor(kAna));
    socket = ChatSocket::create(
        service.socketUrl(), [cookie] { return addressesCookie(cookie); }, activity, [] {},
        [this, connect = webSocketConnector(SystemClock::instance())](const QUrl& url,
                                                                      const Headers& headers) {
          return new RecordedConnection(connect(url, headers), sent);
        });
    registry = MediaAddresses::create(socket, registryClock);
    QObject::connect(registry.get(), &MediaAddresses::changes, &context,
                     [this](const QString& id) { changed << id; });
    // Heard after the registry, which subscribed first.
    answers = socket->listenEvents(&context, [this](const ServerEvent& e) {
      if (e.is<ServerMediaSigned>()) ++signedAnswers;
      if (e.is<ServerMessageFetched>()) ++fetchedAnswers;
    });
  }
  ~AddressesTest() override {
    registry->close();
    socket->close();
    flushEvents();
  }

  void advance(std::int64_t ms) {
    clock.advance(ms);
    registryClock.advance(ms);
  }

  void open() {
    socket->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }, 5000));
    flushEvents();
  }

  // A file in ana's chat, ready, and the message that carries it as the service shows it.
  MessageDto mediaMessage(const std::string& messageId) {
    const QString path = folder.filePath(QString::fromStdString(messageId));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("some bytes");
    file.close();
    const std::string id = service.service()
                               .uploads()
                               .adopt(anaId, chatId, "file", "application/pdf", "a.pdf", path)
                               .value();
    MessageDto message = messageWith(messageId, "file");
    message.media = MediaDto::fromJson(service.service().uploads().mediaView(id).value());
    return message;
  }
  // A message with media the service does not know, in that state and without addresses.
  static MessageDto unknownMedia(const std::string& messageId, const std::string& mediaId,
                                 const std::string& state = "ready") {
    MessageDto message = messageWith(messageId, "photo");
    MediaDto media;
    media.id = mediaId;
    media.kind = {"photo"};
    media.mime = "image/jpeg";
    media.state = {state};
    message.media = media;
    return message;
  }
  static MessageDto messageWith(const std::string& id, const std::string& kind) {
    MessageDto message;
    message.id = id;
    message.rev = 1;
    message.kind = {kind};
    message.createdAt = "2024-01-01T00:00:00.000Z";
    return message;
  }

  // The "ids" of every "media.sign" sent so far, one list per event.
  std::vector<std::vector<std::string>> signs() const {
    std::vector<std::vector<std::string>> out;
    for (const Json& frame : *sent) {
      if (frame.value("type", "") == "media.sign") out.push_back(frame["ids"]);
    }
    return out;
  }
  // The ids of every "message.fetch" sent so far.
  std::vector<std::string> fetches() const {
    std::vector<std::string> out;
    for (const Json& frame : *sent) {
      if (frame.value("type", "") == "message.fetch") out.push_back(frame["id"]);
    }
    return out;
  }
  // Waits until the service answered n "media.sign" events in all.
  bool waitForSigned(int n) {
    return QTest::qWaitFor([&] { return signedAnswers >= n; }, 5000);
  }

  // The service's own timers stay off the registry's clock; advance() moves both.
  ManualClock clock;
  ManualClock registryClock;
  LocalService service;
  std::string anaId;
  std::string chatId;
  QTemporaryDir folder;
  ScriptedSignals lifecycle;
  std::shared_ptr<std::vector<Json>> sent = std::make_shared<std::vector<Json>>();
  std::shared_ptr<ChatSocket> socket;
  std::shared_ptr<MediaAddresses> registry;
  QObject context;
  QStringList changed;
  int signedAnswers = 0;
  int fetchedAnswers = 0;
  Subscription answers;
};

}  // namespace mirelvoss::test
