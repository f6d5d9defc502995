#pragma once
// The realtime socket at /ws: who may connect, the connections of each account, presence
// and activity, and the dispatch of client events to Messages. One JSON object per text
// frame; a frame that does not read is logged and skipped, never answered with a close.
//
// An upgrade is checked before the WebSocket handshake: without a valid session cookie it
// is answered 401, for an account that owes consent or is restricted 403. The service ends
// a session's sockets with 4001 when it is signed out, and any socket can be closed with
// 1012 (reconnect now) or 4001 through closeAccount, for tests.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QObject>

#include "localservice/http_server.h"
#include "localservice/messages.h"

class QWebSocket;
class QWebSocketServer;

namespace mirelvoss::localservice {

class ApiRoutes;
class Calls;
class MediaEvents;

class Realtime : public QObject, public Outlet {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxFrameBytes = 64 * 1024;

  Realtime(Db& db, Accounts& accounts, Chats& chats, Clock& clock, const ApiRoutes& routes,
           QObject* parent = nullptr);
  ~Realtime() override;

  QWebSocketServer* webSockets() const { return webSockets_; }
  Messages& messages() { return messages_; }
  // Where "media.sign", "media.open" and "media.close" go; without it they are skipped.
  void setMediaEvents(MediaEvents* events) { mediaEvents_ = events; }
  // Where the call events go; without it they are skipped.
  void setCalls(Calls* calls) { calls_ = calls; }

  // For HttpServer: nothing lets the upgrade go on, a response refuses it.
  std::optional<HttpResponse> checkUpgrade(const HttpRequest& request);

  // Accounts played by the scripted peer: always online, and their events go to `sink`.
  void setScripted(const std::string& accountId);
  void setScriptedSink(std::function<void(const std::string&, const Json&)> sink);

  // Closes every socket of the account, or of one session, with the close code.
  int closeAccount(const std::string& accountId, int code);
  int closeSession(const std::string& tokenDigest, int code);
  // The account changed what others see of it: its chat partners are told.
  void personChanged(const std::string& accountId);
  int connectionCount(const std::string& accountId) const;

  void toAccount(const std::string& accountId, const Json& event,
                 const void* except = nullptr) override;
  void toConnection(const void* connection, const Json& event) override;

 private:
  struct Connection {
    QWebSocket* socket = nullptr;
    std::string accountId;
    std::string tokenDigest;
    bool active = true;
    bool elsewhere = false;  // last "self.active" value sent to it
  };
  struct Pending {
    std::string accountId;
    std::string tokenDigest;
    bool active = true;
    qint64 atMs = 0;
  };

  void onNewConnection();
  void onText(QWebSocket* socket, const QString& text);
  void dispatch(Connection& connection, const ClientEvent& event);
  void onClosed(QWebSocket* socket);
  bool isOnline(const std::string& accountId) const;
  // Online and showing it to others.
  bool shownOnline(const std::string& accountId) const;
  static Json presenceEvent(const std::string& accountId, bool online);
  void announcePresence(const std::string& accountId, bool online);
  void chatOpened(const std::string& accountA, const std::string& accountB);
  void updateElsewhere(const std::string& accountId);
  void send(QWebSocket* socket, const Json& event);
  int closeWhere(const std::function<bool(const Connection&)>& which, int code);

  Accounts& accounts_;
  Chats& chats_;
  const ApiRoutes& routes_;
  Messages messages_;
  MediaEvents* mediaEvents_ = nullptr;
  Calls* calls_ = nullptr;
  QWebSocketServer* webSockets_;
  std::map<QWebSocket*, Connection> connections_;
  std::map<std::string, Pending> pending_;  // by peer address and port, until the handshake
  std::set<std::string> scripted_;
  std::function<void(const std::string&, const Json&)> scriptedSink_;
};

}  // namespace mirelvoss::localservice
