#pragma once
// The local service as one object: state, the HTTPS interface and the realtime socket on one
// port of 127.0.0.1, and the scripted peer. Everything runs on the thread's event loop.
//
//   Service service({.statePath = ":memory:", .testRoutes = true}, clock);
//   if (!service.start(&error)) ...;
//   service.baseUrl();   // "http://127.0.0.1:<port>"; the socket is ws://127.0.0.1:<port>/ws
//
// Test routes (only with testRoutes): GET /api/test/code?email=<address> gives the last
// sign-in code sent there; POST /api/test/close {"email", "code"} closes the account's
// sockets with code 1000, 1012 or 4001; POST /api/test/accounts {"email", "username",
// "displayName"?, "lang"?, "onboarded"?, "consented"?, "scripted"?} makes an account; POST
// /api/test/chats {"a", "b"} (two e-mail addresses) opens their chat; POST /api/test/invites
// {"email"} makes an invite of that account.

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "localservice/accounts.h"
#include "localservice/http_server.h"
#include "localservice/scripted_peer.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class ApiRoutes;
class Chats;
class Db;
class Messages;
class Realtime;
class SignIn;

struct ServiceOptions {
  std::string statePath = ":memory:";
  quint16 port = 0;  // 0: any free port
  bool testRoutes = false;
  HttpLimits limits = {};
  PeerTiming peerTiming = {};
};

class Service : public QObject {
  Q_OBJECT

 public:
  // Opens the state (throws DbError when it cannot); start() opens the port.
  explicit Service(ServiceOptions options, Clock& clock);
  explicit Service(ServiceOptions options = {});
  ~Service() override;

  bool start(QString* error = nullptr);
  quint16 port() const;
  QString baseUrl() const;

  // Makes an account; a scripted one is played by the scripted peer from now on.
  std::string createAccount(const NewAccount& account);

  Accounts& accounts() { return *accounts_; }
  SignIn& signIn() { return *signIn_; }
  Chats& chats() { return *chats_; }
  Messages& messages();
  Realtime& realtime() { return *realtime_; }

 private:
  HttpResponse handle(const HttpRequest& request);
  HttpResponse handleTest(const HttpRequest& request);

  ServiceOptions options_;
  Clock& clock_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<SignIn> signIn_;
  std::unique_ptr<Chats> chats_;
  std::unique_ptr<ApiRoutes> routes_;
  Realtime* realtime_;
  std::unique_ptr<ScriptedPeer> peer_;
  HttpServer* http_;
};

}  // namespace mirelvoss::localservice
