#pragma once
// A realtime socket whose frames the benchmark plays: an activity that stays in front, the
// service's side of one connection (frames go in, whatever the engine sends is dropped) and
// a cookie reader.
//
//   bench::StillSignals still;
//   auto activity = std::make_shared<Activity>(std::nullopt, still);
//   bench::FeedConnection connection;
//   auto socket = ChatSocket::create(url, bench::cookie, activity, [] {},
//       [&](const QUrl&, const Headers&) -> SocketConnection* { return &connection; });
//   socket->start();
//   connection.push(frame);

#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/socket/socket.h"

namespace mirelvoss::bench {

class StillSignals final : public ActivitySignals {
 public:
  std::optional<Lifecycle> current() const override { return Lifecycle::resumed; }
};

class FeedConnection final : public SocketConnection {
 public:
  SharedFuture<void> ready() const override { return SharedFuture<void>::ready(); }
  void startReading() override {}
  bool sendText(QByteArrayView) override { return true; }
  void close(int) override {}
  void push(const QByteArray& frame) { emit text(frame); }
};

inline QCoro::Task<std::optional<QString>> cookie() {
  co_return QStringLiteral("cookie");
}

}  // namespace mirelvoss::bench
