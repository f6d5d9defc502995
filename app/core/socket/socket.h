#pragma once
// The application's one realtime connection to the service: a WebSocket at the realtime
// address that carries every chat, receipt, presence and call event as one JSON object per
// text frame. It connects with the session cookie, reconnects after every loss with an
// exponential back-off with jitter, tells the service whether the user is active
// ("client.state"), decodes every frame into a ServerEvent and publishes it, and sends client
// events while it is open. It exists only while the session is Ready (chatSocketProvider);
// when the service refuses the connection or ends the session it asks the session to check
// itself again, and the session's answer decides whether the socket goes on.
//
//   auto socket = container.read(chatSocketProvider);     // null while not Ready
//   Subscription s = socket->listenEvents(this, [this](const ServerEvent& e) { ... });
//   if (!socket->send(ClientEvent{ClientTyping{...}})) keepForLater();
//
// The three streams deliver on a later turn of the event loop, in the order published (for
// one frame: events before received); a listener hears only what is published after it
// subscribed. A frame is decoded and published on the turn it arrives, except in a long
// burst: past kFramesPerTurn frames in one turn the rest wait, and are decoded that many a
// turn, so that the screens and the store get turns in between; the states set meanwhile
// are published behind them. Everything runs on the event loop thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "app/core/net/activity.h"
#include "app/core/socket/web_socket.h"
#include "app/gen/protocol.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

enum class CloseReason {
  idle,          // not started yet
  sessionEnded,  // no cookie stored when connecting, or the service closed with 4001
  refused,       // the upgrade was answered 401 or 403
  dropped,       // no connection could be made, or it ended with another code or none
  resync,        // the service closed with 1012: reconnect now and catch up
  stopped,       // close() was called; final
};

QString nameOf(CloseReason reason);

struct SocketConnecting {
  friend bool operator==(const SocketConnecting&, const SocketConnecting&) = default;
};
struct SocketOpen {
  friend bool operator==(const SocketOpen&, const SocketOpen&) = default;
};
struct SocketClosed {
  CloseReason reason;
  friend bool operator==(const SocketClosed&, const SocketClosed&) = default;
};

using SocketState = std::variant<SocketConnecting, SocketOpen, SocketClosed>;

// "SocketConnecting", "SocketOpen" or "SocketClosed(<reason>)".
QString toString(const SocketState& state);
inline bool isOpen(const SocketState& state) {
  return std::holds_alternative<SocketOpen>(state);
}

// One decoded frame: the event and the JSON object exactly as received.
struct ReceivedEvent {
  ServerEvent event;
  Json raw;
  // The frame's text, and where its "message" member stands in it when that text is exactly
  // what encodeJson writes for the member (see decodeJson), so that it can be stored as it
  // came; messageText() is empty otherwise.
  QByteArray text{};
  qsizetype messageAt = 0;
  qsizetype messageSize = 0;
  std::string_view messageText() const {
    return {text.constData() + messageAt, static_cast<std::size_t>(messageSize)};
  }
  // "ReceivedEvent(<type>)"; never the content.
  QString toString() const;
};

class ChatSocket : public QObject, public std::enable_shared_from_this<ChatSocket> {
  Q_OBJECT

 public:
  using CookieReader = std::function<QCoro::Task<std::optional<QString>>()>;

  static constexpr std::int64_t kConnectTimeoutMs = 15'000;
  static constexpr std::int64_t kPingIntervalMs = 30'000;
  static constexpr int kFramesPerTurn = 100;

  // connect opens each connection (the provider passes webSocketConnector); the retry timer
  // runs on clock.
  static std::shared_ptr<ChatSocket> create(QUrl address, CookieReader cookie,
                                            std::shared_ptr<Activity> activity,
                                            std::function<void()> onSessionEnded, Connector connect,
                                            Clock& clock = SystemClock::instance());
  ~ChatSocket() override;

  // Follows the activity and opens the first connection. Once only, and never after close().
  void start();
  // Writes the event as one text frame while open; otherwise false, and nothing is sent.
  // True means handed to the connection, not delivered.
  bool send(const ClientEvent& event);
  // Stops for good: the connection (also one being made) is closed with 1000, the state
  // becomes SocketClosed(stopped), and nothing more is published.
  void close();

  const SocketState& state() const { return state_; }
  bool isOpen() const { return mirelvoss::isOpen(state_); }
  // Frames received and not yet published (a burst being decoded turn by turn).
  bool hasBacklog() const { return !backlog_.empty(); }

  // The streams; see the top of this file. Cancelling the subscription also drops what was
  // published to it and not yet delivered. context: the listener, whose destruction ends it.
  Subscription listenEvents(const QObject* context, std::function<void(const ServerEvent&)> fn);
  Subscription listenReceived(const QObject* context, std::function<void(const ReceivedEvent&)> fn);
  Subscription listenStates(const QObject* context, std::function<void(const SocketState&)> fn);

  // "ChatSocket(<state>)"
  QString toString() const;

 signals:
  // What the listen functions connect to (queued); one decoded frame is shared by all.
  void eventPublished(std::shared_ptr<const mirelvoss::ReceivedEvent> frame);
  void receivedPublished(std::shared_ptr<const mirelvoss::ReceivedEvent> frame);
  void statePublished(mirelvoss::SocketState state);
  // The backlog was published to its end (or dropped by close()).
  void caughtUp();

 private:
  ChatSocket(QUrl address, CookieReader cookie, std::shared_ptr<Activity> activity,
             std::function<void()> onSessionEnded, Connector connect, Clock& clock);

  void open();
  QCoro::Task<void> attempt(std::uint64_t epoch);
  void onDone(SocketConnection* channel, std::uint64_t epoch, std::optional<int> code);
  void onFrame(const QByteArray& utf8);
  void publishFrame(const QByteArray& utf8);
  void decodeBacklog();
  void schedule();
  void tryNow();
  void report(bool active);
  void setState(SocketState state);
  std::uint64_t detach();

  QUrl address_;
  CookieReader cookie_;
  std::shared_ptr<Activity> activity_;
  std::function<void()> onSessionEnded_;
  Connector connect_;
  Clock& clock_;

  SocketState state_ = SocketClosed{CloseReason::idle};
  QPointer<SocketConnection> channel_;
  std::vector<QMetaObject::Connection> frameSubscription_;
  std::vector<Subscription> subscriptions_;
  TimerHandle retry_;
  int attempt_ = 0;
  std::uint64_t epoch_ = 0;
  bool started_ = false;
  bool closed_ = false;
  std::optional<bool> lastReported_;

  // A received frame waiting to be decoded, or a state set behind such frames.
  struct Waiting {
    QByteArray frame;
    std::optional<SocketState> state;
  };
  std::deque<Waiting> backlog_;
  int decodedThisTurn_ = 0;
  bool stepPosted_ = false;
};

// The address unchanged when active; otherwise with "active" = "0" added to its query.
QUrl socketUri(const QUrl& address, bool active);

// The wait before the next attempt, in milliseconds: attempt 0 exactly 1 s, then twice as
// long for each failed attempt, up to 30 s, times a jitter factor in [0.5, 1), and never
// under 1 s. r is the random number in [0, 1) the jitter comes from.
std::int64_t backoffDelay(int attempt, double r);
// The same with a number from the process's generator.
std::int64_t backoffDelay(int attempt);

// The socket while the session is Ready, otherwise null.
extern const Provider<std::shared_ptr<ChatSocket>> chatSocketProvider;

}  // namespace mirelvoss
