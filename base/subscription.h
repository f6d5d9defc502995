#pragma once
// A handle on something that must be released: a signal connection, a watch, a listener.
// Destroying the handle (or calling cancel) releases it once; a default-constructed
// handle holds nothing. Move-only, so exactly one owner decides when the release happens.
//
//   Subscription sub = Subscription::connect(socket, &ChatSocket::stateChanged, [&] { ... });
//   sub.cancel();   // or let it go out of scope
//
// Services that hand out a single-listener watch return one of these.

#include <functional>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace mirelvoss {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> release) : release_(std::move(release)) {}
  ~Subscription() { cancel(); }

  Subscription(Subscription&& other) noexcept : release_(std::exchange(other.release_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      release_ = std::exchange(other.release_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Releases now; later calls and the destructor do nothing.
  void cancel() {
    if (auto release = std::exchange(release_, {})) release();
  }
  bool isActive() const { return static_cast<bool>(release_); }

  // Owns a Qt connection: cancelling disconnects it. A connection whose sender is already
  // gone disconnects harmlessly.
  static Subscription fromConnection(QMetaObject::Connection connection) {
    return Subscription([connection] { QObject::disconnect(connection); });
  }

  // QObject::connect, returning the connection as a subscription.
  template <class Sender, class Signal, class Slot>
  static Subscription connect(const Sender* sender, Signal signal, Slot&& slot) {
    return fromConnection(QObject::connect(sender, signal, std::forward<Slot>(slot)));
  }
  template <class Sender, class Signal, class Slot>
  static Subscription connect(const Sender* sender, Signal signal, const QObject* context,
                              Slot&& slot, Qt::ConnectionType type = Qt::AutoConnection) {
    return fromConnection(
        QObject::connect(sender, signal, context, std::forward<Slot>(slot), type));
  }

 private:
  std::function<void()> release_;
};

}  // namespace mirelvoss
