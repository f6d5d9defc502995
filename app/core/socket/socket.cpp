/*
 * Keeps one connection to the chat service going and hands its events and states to listeners.
 * start() follows the activity and calls open(), which runs attempt(): read the cookie, connect,
 * wait, then publish SocketOpen. Failed attempts and closed connections go to schedule(), whose
 * timer calls open() again; a missing cookie does not. detach() raises epoch_ whenever a
 * connection is given up, so suspended attempts and late callbacks see that they were replaced.
 * Frames beyond the per-turn limit wait in backlog_ together with later states, which keeps their
 * order. close() is final; the provider calls it on disposal.
 */
#include "app/core/socket/socket.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <random>
#include <utility>

#include <QRandomGenerator>
#include <QUrlQuery>

#include "app/core/config/config.h"
#include "app/core/log/log.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/core/socket/frames.h"
#include "app/gen/json_text.h"
#include "base/async.h"
#include "base/weak_guard.h"

namespace mirelvoss {

namespace {

// Server close codes that onDone() treats apart: the first is reported as a resync, the second
// also runs onSessionEnded_.
constexpr int kResync = 1012;
constexpr int kSessionEnded = 4001;

void socketLog(const QString& text) {
  appLog(logarea::kSocket, text);
}

// The HTTP status of a refused upgrade, when the failure carries one.
std::optional<int> statusOf(const std::exception_ptr& error) {
  // An exception_ptr cannot be inspected directly; throwing it again lets the handler below pick
  // out its type.
  try {
    std::rethrow_exception(error);
  } catch (const HandshakeException& e) {
    return e.status();
  } catch (...) {
    return std::nullopt;
  }
}

// Connects the signal to fn on the context's thread, on a later turn of its event loop. The
// guard lets a cancelled subscription drop deliveries already queued for it.
template <class Signal, class Fn>
Subscription listenQueued(const ChatSocket* socket, Signal signal, const QObject* context, Fn fn) {
  auto guard = std::make_shared<WeakGuard>();
  QMetaObject::Connection connection = QObject::connect(
      socket, signal, context,
      [alive = guard->watch(), fn = std::move(fn)](const auto& value) {
        if (alive) fn(value);
      },
      Qt::QueuedConnection);
  return Subscription([guard, connection] {
    // Disconnecting stops new deliveries but not calls already posted to the context, so the guard
    // is revoked as well.
    guard->revoke();
    QObject::disconnect(connection);
  });
}

}  // namespace

QString nameOf(CloseReason reason) {
  switch (reason) {
    case CloseReason::idle:
      return QStringLiteral("idle");
    case CloseReason::sessionEnded:
      return QStringLiteral("sessionEnded");
    case CloseReason::refused:
      return QStringLiteral("refused");
    case CloseReason::dropped:
      return QStringLiteral("dropped");
    case CloseReason::resync:
      return QStringLiteral("resync");
    case CloseReason::stopped:
      return QStringLiteral("stopped");
  }
  return {};
}

QString toString(const SocketState& state) {
  if (std::holds_alternative<SocketConnecting>(state)) return QStringLiteral("SocketConnecting");
  if (std::holds_alternative<SocketOpen>(state)) return QStringLiteral("SocketOpen");
  return QStringLiteral("SocketClosed(") + nameOf(std::get<SocketClosed>(state).reason) + ')';
}

QString ReceivedEvent::toString() const {
  return QStringLiteral("ReceivedEvent(") + QString::fromUtf8(event.type()) + ')';
}

QUrl socketUri(const QUrl& address, bool active) {
  // The address alone means active. In the background a parameter is added to the query already
  // there: "v=2" becomes "v=2&active=0".
  if (active) return address;
  QUrl uri = address;
  QUrlQuery query(uri);
  query.addQueryItem(QStringLiteral("active"), QStringLiteral("0"));
  uri.setQuery(query);
  return uri;
}

// The base doubles from 1000 ms and is capped at 30000, reached at attempt 5 (32000 before the
// cap). With r from 0 to 1 the factor spreads the delay between half the base and all of it:
// attempt 3 with r = 0.5 gives 8000 * 0.75 = 6000. The floor makes attempt 0 exactly 1000 for any
// such r. The clamp keeps negative and huge attempts within the range of the power.
std::int64_t backoffDelay(int attempt, double r) {
  const int exponent = std::clamp(attempt, 0, 16);
  const double base = std::min(30'000.0, 1'000.0 * std::pow(2.0, exponent));
  const double factor = 0.5 + 0.5 * r;
  return std::max<std::int64_t>(1'000, std::llround(base * factor));
}

std::int64_t backoffDelay(int attempt) {
  return backoffDelay(attempt, QRandomGenerator::global()->generateDouble());
}

// ---- the socket ----

std::shared_ptr<ChatSocket> ChatSocket::create(QUrl address, CookieReader cookie,
                                               std::shared_ptr<Activity> activity,
                                               std::function<void()> onSessionEnded,
                                               Connector connect, Clock& clock) {
  return std::shared_ptr<ChatSocket>(new ChatSocket(std::move(address), std::move(cookie),
                                                    std::move(activity), std::move(onSessionEnded),
                                                    std::move(connect), clock));
}

ChatSocket::ChatSocket(QUrl address, CookieReader cookie, std::shared_ptr<Activity> activity,
                       std::function<void()> onSessionEnded, Connector connect, Clock& clock)
    : address_(std::move(address)),
      cookie_(std::move(cookie)),
      activity_(std::move(activity)),
      onSessionEnded_(std::move(onSessionEnded)),
      connect_(std::move(connect)),
      clock_(clock) {}

// No state is published here, unlike in close(). A suspended attempt() holds a reference, so none
// can be waiting when this runs, and Qt drops calls still queued for this object.
ChatSocket::~ChatSocket() {
  retry_.cancel();
  subscriptions_.clear();
  for (const auto& c : frameSubscription_) disconnect(c);
  if (channel_) channel_->close(ws::kNormalClosure);
}

QString ChatSocket::toString() const {
  return QStringLiteral("ChatSocket(") + mirelvoss::toString(state_) + ')';
}

void ChatSocket::start() {
  // Runs once, and not after close(): a second run would subscribe to the activity twice.
  if (started_ || closed_) return;
  started_ = true;
  subscriptions_.push_back(Subscription::connect(activity_.get(), &Activity::changes, this,
                                                 [this](bool active) { report(active); }));
  subscriptions_.push_back(
      Subscription::connect(activity_.get(), &Activity::foreground, this, [this] { tryNow(); }));
  open();
}

void ChatSocket::open() {
  // Cancelled first, so a retry timer still pending cannot later replace the attempt begun here.
  retry_.cancel();
  if (closed_) return;
  // Closes any earlier connection and makes its attempt stale; the number returned identifies the
  // new one.
  const std::uint64_t epoch = detach();
  setState(SocketConnecting{});
  detached(attempt(epoch), [](const QString& message) { socketLog(message); });
}

QCoro::Task<void> ChatSocket::attempt(std::uint64_t epoch) {
  // Keeps the socket alive through the waits; every continuation checks the epoch.
  auto self = shared_from_this();
  // False once close() has run or a later open() has taken over. It is asked after each wait,
  // before anything is published.
  auto current = [this, epoch] { return !closed_ && epoch_ == epoch; };

  std::optional<QString> cookie;
  std::exception_ptr failure;
  try {
    cookie = co_await cookie_();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!current()) co_return;
  if (failure) {
    // A store that cannot be read now (a locked keyring) may be readable on the next try.
    socketLog(QStringLiteral("could not connect (%1)")
                  .arg(QString::fromStdString(errorTypeName(failure))));
    setState(SocketClosed{CloseReason::dropped});
    schedule();
    co_return;
  }
  if (!cookie) {
    socketLog(QStringLiteral("no session stored, not connecting"));
    // No retry is scheduled without a cookie; a return to the foreground reaches tryNow(), which
    // reads the store again.
    onSessionEnded_();
    setState(SocketClosed{CloseReason::sessionEnded});
    co_return;
  }

  const Headers headers{{"cookie", "pc_session=" + cookie->toUtf8()}};
  // The QPointer turns null if the connection is deleted during the wait. The activity is sampled
  // here for the address and again once open, since it may change in between.
  QPointer<SocketConnection> channel = connect_(socketUri(address_, activity_->active()), headers);
  channel_ = channel;
  SharedFuture<void> ready = channel->ready();
  try {
    co_await ready;
  } catch (...) {
    failure = std::current_exception();
  }

  if (!current()) {
    // Closed or replaced meanwhile: a connection that did open is not wanted.
    if (!failure && channel) channel->close(ws::kNormalClosure);
    co_return;
  }
  if (failure) {
    // Cleared before the state goes out, so report() and send() called from a listener find no
    // channel.
    channel_ = nullptr;
    const std::optional<int> status = statusOf(failure);
    // The session is checked, yet a retry is still scheduled below: if the session proves good,
    // the socket connects again by itself.
    if (status == 401 || status == 403) {
      socketLog(QStringLiteral("upgrade refused (%1)").arg(*status));
      onSessionEnded_();
      setState(SocketClosed{CloseReason::refused});
    } else {
      const QString why =
          status ? QString::number(*status) : QString::fromStdString(errorTypeName(failure));
      socketLog(QStringLiteral("could not connect (%1)").arg(why));
      setState(SocketClosed{CloseReason::dropped});
    }
    schedule();
    co_return;
  }
  if (!channel) co_return;  // cannot happen while current: an open connection stays

  // Only a connection that opened restarts the backoff. Forgetting the last report makes report()
  // below send even when the value equals the one told to the previous connection.
  attempt_ = 0;
  lastReported_.reset();
  SocketConnection* raw = channel.data();
  // Connected before startReading(), so no frame or closing is missed. The channel and epoch are
  // captured to let onDone() recognise a signal from an earlier connection.
  frameSubscription_ = {
      connect(raw, &SocketConnection::text, this, &ChatSocket::onFrame),
      connect(raw, &SocketConnection::done, this,
              [this, raw, epoch](std::optional<int> code) { onDone(raw, epoch, code); }),
  };
  const bool active = activity_->active();
  // Sent before SocketOpen is set, while send() still refuses, so the activity goes out ahead of
  // the application's own events.
  report(active);
  socketLog(active ? QStringLiteral("open") : QStringLiteral("open (in the background)"));
  setState(SocketOpen{});
  // Frames that came with the upgrade's answer are read now, after the state is published.
  raw->startReading();
}

void ChatSocket::onDone(SocketConnection* channel, std::uint64_t epoch, std::optional<int> code) {
  // Ignores a closing that belongs to a connection already given up; otherwise it would tear down
  // its successor.
  if (closed_ || epoch_ != epoch || channel_.data() != channel) return;
  // The callback and the state listeners may release the last other reference while this method
  // still runs.
  auto self = shared_from_this();
  channel_ = nullptr;
  for (const auto& c : frameSubscription_) disconnect(c);
  frameSubscription_.clear();
  if (code == kResync) {
    socketLog(QStringLiteral("closed by the server for a resync (1012)"));
    attempt_ = 0;
    setState(SocketClosed{CloseReason::resync});
  } else if (code == kSessionEnded) {
    socketLog(QStringLiteral("session ended (4001)"));
    onSessionEnded_();
    setState(SocketClosed{CloseReason::sessionEnded});
  } else {
    socketLog(
        QStringLiteral("closed (%1)").arg(code ? QString::number(*code) : QStringLiteral("null")));
    setState(SocketClosed{CloseReason::dropped});
  }
  // attempt_ has been zero since the connection opened, so the first retry comes after 1000 ms and
  // only further failures lengthen the wait. If the session has ended, the provider closes this
  // socket and the retry with it.
  schedule();
}

void ChatSocket::onFrame(const QByteArray& utf8) {
  if (closed_) return;
  // Direct publishing is allowed only while nothing waits, or a new frame would overtake older
  // ones. If the limit were 3, five frames in one turn would give three published at once and two
  // queued.
  if (backlog_.empty() && decodedThisTurn_ < kFramesPerTurn) {
    if (decodedThisTurn_++ == 0) {
      // The count starts again on the next turn.
      QMetaObject::invokeMethod(this, [this] { decodedThisTurn_ = 0; }, Qt::QueuedConnection);
    }
    publishFrame(utf8);
    return;
  }
  backlog_.push_back(Waiting{utf8, std::nullopt});
  // One posted step serves the whole backlog, so further frames only join the queue.
  if (stepPosted_) return;
  stepPosted_ = true;
  QMetaObject::invokeMethod(this, [this] { decodeBacklog(); }, Qt::QueuedConnection);
}

void ChatSocket::decodeBacklog() {
  // Reset first, so frames queued from now on can post a step of their own.
  stepPosted_ = false;
  // close() may have emptied the queue after this step was posted.
  if (backlog_.empty()) return;
  int decoded = 0;
  while (!backlog_.empty()) {
    // Only frames count towards the limit; a state right behind the last permitted frame still
    // goes out in this turn.
    if (!backlog_.front().state && decoded == kFramesPerTurn) {
      stepPosted_ = true;
      QMetaObject::invokeMethod(this, [this] { decodeBacklog(); }, Qt::QueuedConnection);
      return;
    }
    // Taken off the queue before anything is emitted, because a listener may call close() and
    // replace the queue.
    Waiting next = std::move(backlog_.front());
    backlog_.pop_front();
    if (next.state) {
      emit statePublished(*next.state);
    } else {
      ++decoded;
      publishFrame(next.frame);
    }
  }
  emit caughtUp();
}

void ChatSocket::publishFrame(const QByteArray& utf8) {
  Json raw;
  std::string_view message;
  try {
    // message is left viewing the bytes inside utf8, which allows its position to be worked out
    // below.
    raw = decodeJson(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                     "message", &message);
  } catch (const json::FormatError&) {
    // One bad frame is dropped and the connection stays up; the same holds for a malformed event
    // below.
    socketLog(QStringLiteral("skipped a frame that is not JSON"));
    return;
  }
  std::shared_ptr<const ReceivedEvent> frame;
  try {
    ServerEvent event = ServerEvent::fromJson(raw);
    // text shares the bytes of utf8, so the view is kept as an offset and a size: a message that
    // begins at byte 20 and is 45 bytes long gives messageAt 20 and messageSize 45. raw is moved
    // only after the event has been built from it.
    frame = std::make_shared<const ReceivedEvent>(
        ReceivedEvent{.event = std::move(event),
                      .raw = std::move(raw),
                      .text = utf8,
                      .messageAt = message.empty() ? 0 : message.data() - utf8.constData(),
                      .messageSize = static_cast<qsizetype>(message.size())});
  } catch (const json::FormatError& error) {
    socketLog(
        QStringLiteral("skipped a malformed event (%1)").arg(QString::fromUtf8(error.what())));
    return;
  }
  if (closed_) return;
  // Both signals carry the same immutable object, so no listener needs a copy of its own.
  emit eventPublished(frame);
  emit receivedPublished(frame);
}

void ChatSocket::schedule() {
  retry_.cancel();
  // The callback or a state listener that ran just before may have closed the socket.
  if (closed_) return;
  // The delay uses the count before it is raised, so successive failures wait up to 1000, 2000,
  // 4000 ms and so on.
  const std::int64_t delay = backoffDelay(attempt_);
  ++attempt_;
  socketLog(QStringLiteral("next try in %1 ms").arg(delay));
  // The timer captures a bare this; close() and the destructor cancel it, so it cannot fire on a
  // dead object.
  retry_ = clock_.singleShot(delay, [this] { open(); });
}

void ChatSocket::tryNow() {
  // close() also leaves a SocketClosed state, so the state alone would let a stopped socket start
  // again.
  if (closed_) return;
  // A connection that is open or being made is left alone; only the wait for a retry is cut short,
  // and the backoff begins anew.
  if (!std::holds_alternative<SocketClosed>(state_)) return;
  attempt_ = 0;
  open();
}

void ChatSocket::report(bool active) {
  // Nothing is lost without a channel: the next attempt puts the activity in the address and
  // reports it on opening.
  if (!channel_) return;
  if (lastReported_ == active) return;
  // The first report of a connection may pass before SocketOpen, because attempt() makes it just
  // ahead of that state.
  if (!isOpen() && lastReported_) return;
  lastReported_ = active;
  const std::string text = ClientEvent{ClientClientState{.active = active}}.toJson().dump();
  channel_->sendText(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

bool ChatSocket::send(const ClientEvent& event) {
  // An event that cannot be sent now is not queued; the caller learns it from the false.
  if (!channel_ || !isOpen()) return false;
  // Text typed by the user may hold broken UTF-16 turned into invalid UTF-8; it is replaced
  // rather than allowed to throw.
  const std::string text = encodeJson(event.toJson());
  return channel_->sendText(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

void ChatSocket::setState(SocketState state) {
  // After close() only closed states pass, which lets close() itself publish the final one.
  if (closed_ && !std::holds_alternative<SocketClosed>(state)) return;
  state_ = state;
  // state_ changes at once, but while frames wait the announcement queues behind them, so
  // listeners get the last frames of a connection before they hear that it closed.
  if (backlog_.empty()) {
    emit statePublished(state_);
  } else {
    backlog_.push_back(Waiting{{}, state_});
  }
}

std::uint64_t ChatSocket::detach() {
  // Raised before the channel is closed, so a done signal caused by that closing is already stale
  // in onDone().
  ++epoch_;
  for (const auto& c : frameSubscription_) disconnect(c);
  frameSubscription_.clear();
  if (QPointer<SocketConnection> channel = std::exchange(channel_, nullptr)) {
    channel->close(ws::kNormalClosure);
  }
  return epoch_;
}

void ChatSocket::close() {
  if (closed_) return;
  // Set first, so callbacks set off by the steps below return early.
  closed_ = true;
  retry_.cancel();
  for (Subscription& s : subscriptions_) s.cancel();
  subscriptions_.clear();
  detach();
  // Frames not decoded yet are dropped; the states behind them still go out, in order.
  if (!backlog_.empty()) {
    // The queue is emptied before the emits, which also makes the final setState() publish
    // directly instead of queueing.
    for (const Waiting& waiting : std::exchange(backlog_, {})) {
      if (waiting.state) emit statePublished(*waiting.state);
    }
    emit caughtUp();
  }
  setState(SocketClosed{CloseReason::stopped});
}

Subscription ChatSocket::listenEvents(const QObject* context,
                                      std::function<void(const ServerEvent&)> fn) {
  // The shared pointer travels through the queue and keeps the event alive until fn runs; the
  // reference fn receives is good only during that call.
  return listenQueued(this, &ChatSocket::eventPublished, context,
                      [fn = std::move(fn)](const std::shared_ptr<const ReceivedEvent>& frame) {
                        fn(frame->event);
                      });
}

Subscription ChatSocket::listenReceived(const QObject* context,
                                        std::function<void(const ReceivedEvent&)> fn) {
  return listenQueued(
      this, &ChatSocket::receivedPublished, context,
      [fn = std::move(fn)](const std::shared_ptr<const ReceivedEvent>& frame) { fn(*frame); });
}

Subscription ChatSocket::listenStates(const QObject* context,
                                      std::function<void(const SocketState&)> fn) {
  return listenQueued(this, &ChatSocket::statePublished, context, std::move(fn));
}

// ---- the provider ----

const Provider<std::shared_ptr<ChatSocket>> chatSocketProvider(
    "chatSocket", [](Ref ref) -> std::shared_ptr<ChatSocket> {
      // Only whether the session is Ready counts: a new account for the same session does not
      // make a new socket.
      const bool ready =
          ref.watch(sessionProvider.select([](const std::shared_ptr<SessionController>& session) {
            return session && isReady(session->value());
          }));
      // Watchers get null while the session is not Ready and must allow for it.
      if (!ready) return nullptr;
      const AppConfig config = ref.watch(appConfigProvider);
      auto store = ref.watch(sessionStoreProvider);
      auto activity = ref.watch(activityProvider);
      auto socket = ChatSocket::create(
          config.realtime, [store] { return store->cookie(); }, activity,
          [ref] {
            // The session controller of now, which may have been rebuilt since.
            if (!ref.mounted()) return;
            if (auto session = ref.read(sessionProvider)) {
              // If the check finds the session no longer Ready, the selected value above changes,
              // this provider is rebuilt and the old socket is closed on disposal.
              detached(session->refresh(), [](const QString& message) { socketLog(message); });
            }
          },
          webSocketConnector(SystemClock::instance()));
      socket->start();
      // This callback also holds a reference, so the socket lives until it has been closed.
      ref.onDispose([socket] { socket->close(); });
      return socket;
    });

}  // namespace mirelvoss

#include "moc_socket.cpp"
