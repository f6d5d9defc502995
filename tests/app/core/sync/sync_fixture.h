#pragma once
// A sync engine on a real SQLite file in a temporary folder, a manual clock, and a ChatSocket
// whose connections are fakes the test plays the service through: what the engine sends is
// recorded, and the test pushes the service's events and opens and drops the connection.
//
//   start();                                   // engine started, socket open
//   serve(newMessage(message(1, chat(1))));    // the service sends; settle() has run
//   EXPECT_EQ(sentOf("sync").size(), 1u);

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/socket/socket.h"
#include "app/core/sync/sync.h"
#include "app/core/sync/sync_rows.h"
#include "app/gen/json_text.h"
#include "base/manual_clock.h"
#include "tests/app/core/db/store_log.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::test {

// A server id: "00000000-0000-4000-8000-<n as 12 digits>".
inline std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
inline std::string chat(int n) {
  return uuid(1000 + n);
}
inline const std::string kMe = uuid(1);
inline const std::string kThem = uuid(2);

// A message as the service sends it.
inline Json message(int n, const std::string& chatId, std::int64_t seq, std::int64_t rev = 1,
                    const std::string& sender = kThem, const std::string& body = "hi") {
  return Json{{"id", uuid(100000 + n)},
              {"seq", seq},
              {"rev", rev},
              {"chatId", chatId},
              {"senderId", sender},
              {"kind", "text"},
              {"body", body},
              {"media", nullptr},
              {"translationStatus", "none"},
              {"replyTo", nullptr},
              {"editedAt", nullptr},
              {"createdAt", "2024-01-01T00:00:00.000Z"},
              {"status", "sent"},
              {"reaction", Json{{"mine", nullptr}, {"theirs", nullptr}}}};
}
inline std::string messageId(int n) {
  return uuid(100000 + n);
}

inline Json event(const char* type, Json members = Json::object()) {
  Json out{{"type", type}};
  for (auto& [key, value] : members.items()) out[key] = value;
  return out;
}
inline Json newMessage(Json m) {
  return event("message.new", Json{{"message", std::move(m)}});
}
inline Json updated(Json m) {
  return event("message.updated", Json{{"message", std::move(m)}});
}
inline Json syncDone(const std::string& chatId, std::int64_t rev, bool full = false,
                     bool more = false, std::int64_t clearedSeq = 0, std::int64_t readSeq = 0,
                     std::int64_t delivered = 0, std::int64_t read = 0) {
  return event("sync.done", Json{{"chatId", chatId},
                                 {"rev", rev},
                                 {"more", more},
                                 {"full", full},
                                 {"clearedSeq", clearedSeq},
                                 {"readSeq", readSeq},
                                 {"receipts", Json{{"delivered", delivered}, {"read", read}}}});
}

// One fake connection: the service's side of the socket.
class FakeConnection : public SocketConnection {
 public:
  FakeConnection(std::vector<Json>* sent, bool online) : sent_(sent), online_(online) {}

  SharedFuture<void> ready() const override {
    if (online_) return SharedFuture<void>::ready();
    return SharedFuture<void>::failed(std::make_exception_ptr(SocketException("offline")));
  }
  void startReading() override {}
  bool sendText(QByteArrayView utf8) override {
    if (ended_) return false;
    Json event = decodeJson(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())));
    if (event.value("type", "") == "client.state") return true;
    sent_->push_back(event);
    if (onSend) onSend(event);
    return true;
  }
  // Called with every event the engine sends, after it is recorded.
  std::function<void(const Json&)> onSend;
  void close(int) override { ended_ = true; }

  void push(const Json& event) { pushText(event.dump()); }
  // A frame as the service may spell it.
  void pushText(const std::string& frame) { emit this->text(QByteArray::fromStdString(frame)); }
  void drop() {
    ended_ = true;
    emit done(std::nullopt);
  }

 private:
  std::vector<Json>* sent_;
  bool online_;
  bool ended_ = false;
};

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() {
    signals_.now = Lifecycle::resumed;
    activity_ = std::make_shared<Activity>(std::nullopt, signals_, clock);
  }
  ~SyncFixture() override {
    if (sync) await(sync->close());
    if (socket) socket->close();
    flushEvents();
    if (database) await(database->close());
    flushEvents();
  }

  QString cacheFolder() const { return dir_.path(); }
  QString pendingFolder() const { return dir_.filePath("pending"); }

  std::shared_ptr<AppDatabase> openDatabase() {
    if (!database) database = AppDatabase::app(cacheFolder());
    return database;
  }

  // The socket (not started) and the engine (not started) for the account.
  void make(const std::string& account = kMe) {
    openDatabase();
    socket = ChatSocket::create(
        QUrl("ws://127.0.0.1:1/ws"),
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("cookie"); },
        activity_, [] {},
        [this](const QUrl&, const Headers&) -> SocketConnection* {
          connections_.push_back(std::make_unique<FakeConnection>(&sent, online));
          return connections_.back().get();
        },
        clock);
    const QString pending = pendingFolder();
    FolderFunction folder = [pending] { return SharedFuture<QString>::ready(pending); };
    sync = std::make_shared<ChatSync>(database, account, clock, folder, socket, transport);
  }

  // Engine and socket started, the socket open unless offline; settled.
  void start(bool open = true) {
    if (!sync) make();
    online = open;
    socket->start();
    flushEvents();
    await(sync->start());
    settle();
  }

  FakeConnection& connection() { return *connections_.back(); }

  // Runs the event loop until the engine has applied everything delivered to it.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      flushEvents();
      await(sync->drained());
    }
    flushEvents();
  }

  // Runs the event loop until the condition holds (false after 5 s).
  static bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
  }

  // The service sends an event (as JSON, or as the text of a frame).
  void serve(const Json& event) {
    connection().push(event);
    settle();
  }
  void serveText(const std::string& frame) {
    connection().pushText(frame);
    settle();
  }

  // The connection breaks; the socket retries after 1 s.
  void drop() {
    connection().drop();
    settle();
  }
  // The socket's next try (1 s after a drop, or later attempts) opens when online.
  void reconnect(std::int64_t waitMs = 1000) {
    online = true;
    clock.advance(waitMs);
    settle();
  }

  std::vector<Json> sentOf(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& e : sent) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }
  // The types sent, in order.
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> out;
    for (const Json& e : sent) out.push_back(e["type"].get<std::string>());
    return out;
  }

  // The stored messages of a chat as "id@seq", by seq.
  std::vector<std::string> stored(const std::string& chatId) {
    std::vector<std::string> out;
    for (const MessageRow& row : await(database->messageRows(chatId))) {
      out.push_back(row.id + "@" + std::to_string(row.seq));
    }
    return out;
  }
  std::size_t storedCount(const std::string& chatId) { return stored(chatId).size(); }
  std::optional<CursorRow> cursor(const std::string& chatId) {
    return await(database->cursor(chatId));
  }
  Json storedJson(const std::string& id) {
    std::optional<MessageRow> row = await(database->messageRow(id));
    return row ? decodeJson(row->json) : Json();
  }

  // A row left in the outbox by a previous run, with its event as text.
  void writeOutbox(const std::string& clientId, const std::string& chatId, const std::string& text,
                   bool failed = false, bool cancelled = false,
                   std::optional<std::string> messageId = std::nullopt) {
    OutboxCompanion row{.clientId = clientId,
                        .chatId = chatId,
                        .event = text,
                        .created = "2024-01-01T00:00:00.000Z",
                        .failed = failed,
                        .cancelled = cancelled,
                        .messageId = std::optional<std::optional<std::string>>(messageId)};
    await(openDatabase()->insertInto(AppDatabase::outbox, row));
  }
  // The same with a text message whose body is the client id.
  void queueRow(const std::string& clientId, const std::string& chatId, bool failed = false,
                bool cancelled = false, std::optional<std::string> messageId = std::nullopt) {
    ClientMessageSend e{.clientId = clientId, .chatId = chatId, .body = clientId};
    writeOutbox(clientId, chatId, ClientEvent{e}.toJson().dump(), failed, cancelled, messageId);
  }

  // The file of a queued row whose upload had not opened when the previous run ended, with
  // its copy of 5 bytes in the pending folder.
  void fileRow(const std::string& clientId, const std::string& chatId) {
    OutboxFilesCompanion file{.clientId = clientId,
                              .chatId = chatId,
                              .file = clientId,
                              .kind = "photo",
                              .mime = "image/jpeg",
                              .size = 5};
    await(openDatabase()->insertInto(AppDatabase::outboxFiles, file));
    QDir().mkpath(pendingFolder());
    QFile copy(QDir(pendingFolder()).filePath(QString::fromStdString(clientId)));
    if (copy.open(QIODevice::WriteOnly)) copy.write("12345");
  }

  // Closes the engine and the socket and forgets what was sent, for the next case of a table.
  void stop() {
    await(sync->close());
    sync.reset();
    socket->close();
    sent.clear();
  }

  // The id of a message written by seed: the chat's last digits and the seq.
  static std::string seededId(const std::string& chatId, std::int64_t seq) {
    char text[40];
    std::snprintf(text, sizeof text, "10000000-0000-4000-8000-%s%06lld", chatId.substr(30).c_str(),
                  static_cast<long long>(seq));
    return text;
  }

  // Writes messages seq from..to straight into the store, as a previous run left them.
  void seed(const std::string& chatId, std::int64_t from, std::int64_t to,
            const std::string& sender = kThem) {
    auto insert = [chatId, from, to, sender](SqlConnection& c) {
      for (std::int64_t seq = from; seq <= to; ++seq) {
        Json m = message(0, chatId, seq, 1, sender);
        m["id"] = seededId(chatId, seq);
        syncrows::storeMessage(c, syncrows::messageToStore(m, std::nullopt), false, false);
      }
    };
    await(openDatabase()->batch("messages", insert));
  }

  QTemporaryDir dir_;
  ManualClock clock;
  ScriptedSignals signals_;
  std::shared_ptr<Activity> activity_;
  bool online = true;
  std::vector<std::unique_ptr<FakeConnection>> connections_;
  std::vector<Json> sent;
  std::shared_ptr<AppDatabase> database;
  std::shared_ptr<ChatSocket> socket;
  std::shared_ptr<ChatSync> sync;
  std::shared_ptr<UploadTransport> transport;  // none: files are queued, never uploaded
};

}  // namespace mirelvoss::test
