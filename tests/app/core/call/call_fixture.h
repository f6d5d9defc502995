#pragma once
// The call store over a real ChatSocket talking to a WsServer on 127.0.0.1 that plays the
// service, with the call timers on a manual clock and fakes for the microphone, the platform's
// call host, the preferences, the network and the media room (the real media session runs
// over the fake room).
//
//   start("chat1");                       // the microphone answers granted at once
//   serve(callState("c1", "ringing", kMe));
//   EXPECT_EQ(sent(), QStringList{"call.start chat1"});
//   clock.advance(CallStore::kDialMs);

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include "app/core/call/call_providers.h"
#include "app/core/call/call_store.h"
#include "app/core/socket/socket.h"
#include "base/manual_clock.h"
#include "base/provider.h"
#include "base/shared_future.h"
#include "tests/app/core/call/fake_call_room.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/app/core/socket/test_servers.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"

namespace mirelvoss::test {

inline constexpr char kMe[] = "me";
inline constexpr char kPeer[] = "peer";

struct MicProbeFailed : std::exception {
  const char* what() const noexcept override { return "the device did not answer"; }
};

class FakeMicrophone final : public Microphone {
 public:
  enum class Answer { granted, denied, systemOff, error };
  Answer answer = Answer::granted;
  // When set, request() waits for it.
  std::optional<Completer<MicAccess>> gate;
  int asked = 0;

  QCoro::Task<bool> allowed() override { co_return answer != Answer::systemOff; }
  QCoro::Task<MicAccess> request() override {
    ++asked;
    if (gate) co_return co_await gate->future();
    switch (answer) {
      case Answer::granted:
        co_return MicAccess::granted;
      case Answer::denied:
        co_return MicAccess::denied;
      case Answer::systemOff:
        co_return MicAccess::systemOff;
      case Answer::error:
        break;
    }
    throw MicProbeFailed();
  }
  QCoro::Task<bool> openSettings() override {
    ++settingsOpened;
    co_return false;
  }
  int settingsOpened = 0;
};

struct HostRefused : std::exception {
  const char* what() const noexcept override { return "refused"; }
};

class FakeHost final : public CallHost {
 public:
  int prepared = 0;
  bool fail = false;
  std::vector<std::string> ended;

  QCoro::Task<void> beforeAudio(CallDto, bool) override {
    ++prepared;
    if (fail) throw HostRefused();
    co_return;
  }
  void callEnded(const std::string& callId) override { ended.push_back(callId); }
  Subscription listenHolds(std::function<void(bool)> listener) override {
    holds_ = std::move(listener);
    return Subscription([this] { holds_ = nullptr; });
  }
  Subscription listenHangUps(std::function<void(PlatformHangUp&)> listener) override {
    hangUps_ = std::move(listener);
    return Subscription([this] { hangUps_ = nullptr; });
  }

  bool listened() const { return holds_ && hangUps_; }
  void hold(bool held) {
    if (holds_) holds_(held);
  }
  // Whether a listener ended the call.
  bool hangUp(const std::string& callId) {
    PlatformHangUp request{callId};
    if (hangUps_) hangUps_(request);
    return request.handled;
  }

 private:
  std::function<void(bool)> holds_;
  std::function<void(PlatformHangUp&)> hangUps_;
};

class CallStoreTest : public ::testing::Test {
 public:
  CallStoreTest() {
    signals_.now = Lifecycle::resumed;
    activity_ = std::make_shared<Activity>(std::nullopt, signals_, socketClock_);
  }
  ~CallStoreTest() override {
    keep_.cancel();
    container_.reset();
    if (socket) socket->close();
    // A closed connection goes once the server has answered its close frame: waited for, so
    // that none is left open when the program ends (nor its grace timer on a clock gone).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return std::all_of(connections_.begin(), connections_.end(),
                             [](const QPointer<SocketConnection>& c) { return c.isNull(); });
        },
        5000));
    flushEvents();
  }

  void SetUp() override {
    openSocket();
    build();
  }

  void openSocket() {
    socket = ChatSocket::create(
        ws.url(), [] { return cookie(); }, activity_, [] {},
        [this, connect = webSocketConnector(socketClock_)](const QUrl& url, const Headers& headers) {
          SocketConnection* connection = connect(url, headers);
          connections_.emplace_back(connection);
          return connection;
        },
        socketClock_);
    socket->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }, 5000));
  }

  // A container whose store follows the given socket and user.
  void build(bool withSocket = true, std::string me = kMe) {
    keep_.cancel();
    container_ = std::make_unique<ProviderContainer>();
    container_->overrideWithValue(chatSocketProvider, withSocket ? socket : nullptr);
    container_->overrideWithValue(callMeProvider, std::move(me));
    container_->overrideWithValue(callClockProvider, static_cast<Clock*>(&clock));
    container_->overrideWithValue(callMicrophoneProvider, static_cast<Microphone*>(&mic));
    container_->overrideWithValue(callHostProvider, std::static_pointer_cast<CallHost>(host));
    container_->overrideWithValue(callPrefsLoaderProvider,
                                  CallPrefsLoader([this] { return loadPrefs(); }));
    container_->overrideWithValue(callRoomFactoryProvider, CallRoomFactory([this] {
                                    auto room = std::make_shared<FakeCallRoom>();
                                    if (prepareRoom) prepareRoom(*room);
                                    rooms.push_back(room);
                                    return std::static_pointer_cast<CallRoom>(room);
                                  }));
    container_->overrideWithValue(callConnectivityProvider,
                                  std::static_pointer_cast<CallConnectivity>(network));
    keep_ = container_->listen(callStoreProvider);
    store = container_->read(callStoreProvider);
    // Delivered after the store's own listener, which subscribed first.
    if (socket) {
      delivered_ = socket->listenEvents(&context_, [this](const ServerEvent&) { ++deliveries_; });
    }
  }

  ProviderContainer& container() { return *container_; }
  const CallView& view() const { return store->value(); }
  CallPhase phase() const { return view().phase; }

  bool start(const std::string& chatId = "chat1", bool video = false) {
    return store->start(chatId, video);
  }

  // A call record as the service sends it.
  static Json callJson(const std::string& id, const std::string& state,
                       const std::string& caller = kPeer, const std::string& chatId = "chat1",
                       std::optional<std::string> outcome = std::nullopt, bool video = false) {
    Json call = {{"id", id},
                 {"chatId", chatId},
                 {"callerId", caller},
                 {"video", video},
                 {"state", state},
                 {"outcome", nullptr},
                 {"createdAt", "2024-01-01T00:00:00Z"},
                 {"answeredAt", nullptr},
                 {"endedAt", nullptr}};
    if (outcome) call["outcome"] = *outcome;
    return call;
  }
  static Json ringing(const std::string& id, const std::string& caller = kPeer,
                      const std::string& chatId = "chat1", bool video = false) {
    return {{"type", "call.ringing"},
            {"call", callJson(id, "ringing", caller, chatId, std::nullopt, video)}};
  }
  static Json callState(const std::string& id, const std::string& state,
                        const std::string& caller = kMe, const std::string& chatId = "chat1",
                        std::optional<std::string> outcome = std::nullopt) {
    return {{"type", "call.state"}, {"call", callJson(id, state, caller, chatId, outcome)}};
  }
  static Json token(const std::string& id) {
    return {{"type", "call.token"}, {"callId", id}, {"url", "wss://room"}, {"token", "tk-" + id}};
  }
  static Json refused(const std::string& chatId, const std::string& reason) {
    return {{"type", "call.refused"}, {"chatId", chatId}, {"reason", reason}};
  }

  // The service sends an event; returns once the store has handled it.
  void serve(const Json& event) {
    const int before = deliveries_;
    ws.last().socket->sendTextMessage(QString::fromStdString(event.dump()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return deliveries_ > before; }, 5000));
    flushEvents();
  }

  // The call events the service received since the last look, as "<type> <id>[ failed]"
  // [ on|off][ field=value...] (call.start: "<type> <chat id> voice|video"). Waits for a marker
  // sent after them.
  QStringList sent() {
    if (socket->isOpen()) {
      const std::string marker = "mark-" + std::to_string(++markers_);
      EXPECT_TRUE(socket->send(ClientEvent{ClientTyping{marker}}));
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return allTexts().join('\n').contains(marker.c_str()); }, 5000));
    }
    QStringList texts = allTexts();
    QStringList calls;
    for (int i = seen_; i < texts.size(); ++i) {
      const Json e = Json::parse(texts[i].toStdString());
      const std::string type = e.value("type", "");
      if (type.rfind("call.", 0) != 0) continue;
      QString line = QString::fromStdString(type) + ' ';
      if (type == "call.start") {
        line += QString::fromStdString(e.value("chatId", "")) +
                (e.value("video", false) ? " video" : " voice");
      } else {
        line += QString::fromStdString(e.value("callId", ""));
        if (e.contains("failed")) line += e["failed"].get<bool>() ? " failed" : " failed=false";
        if (e.contains("on")) line += e["on"].get<bool>() ? " on" : " off";
        for (const char* field : {"mode", "selfView", "lineId", "kind", "choice"}) {
          if (e.contains(field)) {
            line +=
                QString(" %1=%2").arg(field, QString::fromStdString(e[field].get<std::string>()));
          }
        }
      }
      calls << line;
    }
    seen_ = texts.size();
    return calls;
  }

  // The server drops the connection; the socket stays down until reopen().
  void dropSocket() {
    ws.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !socket->isOpen(); }, 5000));
    flushEvents();
  }
  void reopen() {
    const int before = ws.count();
    ASSERT_TRUE(ws.listen());
    // Fires the retry once the socket has given up its last attempt (advancing during an
    // attempt would time it out).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (std::holds_alternative<SocketClosed>(socket->state())) {
            socketClock_.advance(socketClock_.msUntilNext());
          }
          return ws.count() > before;
        },
        5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }, 5000));
    flushEvents();
  }

  QCoro::Task<std::optional<CallPrefs>> loadPrefs() {
    ++prefsLoads;
    if (prefsGate) co_return co_await prefsGate->future();
    std::optional<CallPrefs> value = prefs;
    co_return value;
  }

  WsServer ws;
  ManualClock clock;  // the calls' clock
  FakeMicrophone mic;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // One per call that joined its room, in order; prepareRoom sets up each before it is used.
  std::vector<std::shared_ptr<FakeCallRoom>> rooms;
  std::function<void(FakeCallRoom&)> prepareRoom;
  std::shared_ptr<FakeConnectivity> network = std::make_shared<FakeConnectivity>();
  std::optional<CallPrefs> prefs;
  std::optional<Completer<std::optional<CallPrefs>>> prefsGate;
  int prefsLoads = 0;
  LogCapture log;
  std::shared_ptr<ChatSocket> socket;
  std::shared_ptr<CallStore> store;

 private:
  static QCoro::Task<std::optional<QString>> cookie() {
    std::optional<QString> value = QStringLiteral("abc");
    co_return value;
  }
  QStringList allTexts() {
    QStringList texts;
    for (int i = 0; i < ws.count(); ++i) texts << ws.at(i).texts;
    return texts;
  }

  ManualClock socketClock_;  // the socket's own timers; moved only to reconnect
  std::vector<QPointer<SocketConnection>> connections_;  // every one the socket opened
  ScriptedSignals signals_;
  std::shared_ptr<Activity> activity_;
  std::unique_ptr<ProviderContainer> container_;
  Subscription keep_;
  QObject context_;
  Subscription delivered_;
  int deliveries_ = 0;
  int markers_ = 0;
  int seen_ = 0;
};

}  // namespace mirelvoss::test
