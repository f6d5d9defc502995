#pragma once
// MediaProxy: the video player fetches its input itself and cannot send the session cookie,
// so each signed video address gets a local address, "http://127.0.0.1:<port>/v/<token>",
// served by this small HTTP server on the loopback interface, which forwards GET and HEAD
// (ranges included) to the service with the cookie and streams the answer back as the player
// reads it. One per signed-in session (mediaProxyProvider).
//
//   QUrl local = co_await proxy->address(signedUrl, until);   // the player opens this
//   proxy->servedAndIdle(local);   // served, then 3 s without a piece: a player that never
//                                  // opened cannot play it
//   proxy->forget(local);          // the viewer is done with it
//
// The token (32 hex digits from the system's secure random source) is the only secret, so the
// server listens on 127.0.0.1 only, answers only requests whose Host is "127.0.0.1:<port>"
// (a page in a browser cannot reach it through a name of its own), caps its connections, and
// gives up an upstream body that stops. Refusals (404, 405, 502) have no body. Neither the
// signed address nor the local one is ever logged.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include "base/clock.h"
#include "base/provider.h"

class QTcpServer;
class QTcpSocket;

namespace mirelvoss {

struct MediaProxyLimits {
  std::int64_t headTimeoutMs = 30'000;     // for the service's answer head
  std::int64_t bodyIdleMs = 30'000;        // an upstream body silent this long is given up
  std::int64_t idleAfterMs = 3'000;        // servedAndIdle
  std::int64_t connectionIdleMs = 60'000;  // a connection without a request is closed
  int maxConnections = 32;
  qint64 maxHeadBytes = 16 * 1024;
};

class ProxyConnection;

class MediaProxy : public QObject, public std::enable_shared_from_this<MediaProxy> {
  Q_OBJECT

 public:
  using CookieReader = std::function<QCoro::Task<std::optional<QString>>()>;

  static std::shared_ptr<MediaProxy> create(QUrl base,
                                            std::shared_ptr<QNetworkAccessManager> client,
                                            CookieReader cookie,
                                            Clock& clock = SystemClock::instance(),
                                            MediaProxyLimits limits = {});
  ~MediaProxy() override;

  // A local address for the signed one, until its "e" or until, whichever is first. Fails with
  // std::invalid_argument for an address that is not the service's own, has no end or has
  // ended; std::logic_error "the media proxy is closed"; std::runtime_error when the server
  // cannot start (the next call tries again).
  QCoro::Task<QUrl> address(QString signedAddress, std::optional<QDateTime> until = {});
  void forget(const QUrl& local);
  bool servedAndIdle(const QUrl& local) const;
  // Once: forgets every address, stops the server and drops its connections.
  void close();
  bool isClosed() const { return closed_; }

  // The port while the server runs, else 0 (tests).
  quint16 port() const;
  // "MediaProxy(<n> addresses[, closed])"
  QString toString() const;

 private:
  friend class ProxyConnection;
  struct Entry {
    QUrl upstream;
    std::int64_t end = 0;
    std::optional<std::int64_t> lastServed;
  };

  MediaProxy(QUrl base, std::shared_ptr<QNetworkAccessManager> client, CookieReader cookie,
             Clock& clock, MediaProxyLimits limits);
  void startServer();
  void accept();
  void sweep();
  QString newToken() const;
  // The token of a local address ("/v/<token>"), or empty.
  static QString tokenOf(const QUrl& local);
  void served(const QString& token);

  QUrl base_;
  std::shared_ptr<QNetworkAccessManager> client_;
  CookieReader cookie_;
  Clock& clock_;
  MediaProxyLimits limits_;
  std::map<QString, Entry> served_;
  QTcpServer* server_ = nullptr;
  std::set<ProxyConnection*> connections_;
  bool closed_ = false;
};

// The proxy while the session is Ready (judged on its latest value); closed when disposed.
extern const Provider<std::shared_ptr<MediaProxy>> mediaProxyProvider;
// The limits of the provider's proxy; tests put shorter ones here.
extern const Provider<MediaProxyLimits> mediaProxyLimitsProvider;

}  // namespace mirelvoss
