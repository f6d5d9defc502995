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
// {"email"} makes an invite of that account; POST /api/test/uploads/faults {"step", "part"?,
// "answer"?, "drop"?, "lose"?, "times"?} makes upload requests misbehave (localservice/uploads.h);
// POST /api/test/media/mode {"mediaId", "mode"} makes one media's answers slow, stall or never
// come (localservice/media_routes.h); POST /api/test/media/age-check {"email", "owed"?} makes
// the account's view-once opens wait for an age check (or no longer). The account's standing,
// its notices, the update offer and misbehaving routes: localservice/test_hooks.h.
//
// With a TLS certificate and key (PEM files) the same service also speaks HTTPS on a second
// port (tlsBaseUrl()); the update offer (localservice/downloads.h) is served there alone.
//
// Each answered call has its room at /room/<call id> (localservice/room.h); the calls are
// localservice/calls.h.
//
// Media is served under /m/ (signed addresses) and the ready-made stickers under /ready/.
// Uploaded parts, and what is made of them, are kept as files in mediaPath; empty: a
// temporary folder that goes with the service when the state is in memory, else
// "<state>.media" beside the state file.

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include "localservice/accounts.h"
#include "localservice/calls.h"
#include "localservice/downloads.h"
#include "localservice/http_server.h"
#include "localservice/room.h"
#include "localservice/scripted_peer.h"
#include "localservice/test_hooks.h"
#include "localservice/uploads.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class AccountRoutes;
class ApiRoutes;
class Chats;
class Complaints;
class Reports;
class SafetyRoutes;
class SearchRoutes;
class Db;
class MediaEvents;
class MediaRoutes;
class Messages;
class NativeRoutes;
class PeopleRoutes;
class Realtime;
class SignIn;

struct ServiceOptions {
  std::string statePath = ":memory:";
  quint16 port = 0;  // 0: any free port
  bool testRoutes = false;
  HttpLimits limits = {};
  PeerTiming peerTiming = {};
  std::string mediaPath = {};
  UploadOptions uploads = {};
  std::string tlsCertificate = {};  // PEM files; both given: HTTPS on tlsPort too
  std::string tlsKey = {};
  quint16 tlsPort = 0;
  std::optional<UpdateOffer> update = {};
  CallTiming calls = {};
  AgentTiming agent = {};
  // The scripted peer and the agent's voice send real media in calls (Room::enableMedia).
  bool callMedia = false;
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
  // The HTTPS port and address; 0 and empty without TLS.
  quint16 tlsPort() const;
  QString tlsBaseUrl() const;

  // Makes an account; a scripted one is played by the scripted peer from now on.
  std::string createAccount(const NewAccount& account);

  Db& db() { return *db_; }
  Accounts& accounts() { return *accounts_; }
  SignIn& signIn() { return *signIn_; }
  Chats& chats() { return *chats_; }
  Messages& messages();
  Realtime& realtime() { return *realtime_; }
  Uploads& uploads() { return *uploads_; }
  MediaEvents& mediaEvents() { return *mediaEvents_; }
  MediaRoutes& mediaRoutes() { return *mediaRoutes_; }
  Downloads& downloads() { return downloads_; }
  PeopleRoutes& people() { return *people_; }
  Calls& calls() { return *calls_; }
  Room& room() { return *room_; }
  RouteFaults& routeFaults() { return routeFaults_; }

 private:
  // Every request of both ports: the faults tests asked for, then the routes.
  HttpResponse front(const HttpRequest& request, bool secure);
  HttpResponse handle(const HttpRequest& request);
  HttpResponse handleTest(const HttpRequest& request);
  // The account of a request under /api/media/uploads, when it may use the application.
  std::unique_ptr<BodySink> streamed(const HttpRequest& head, qint64 length);

  ServiceOptions options_;
  Clock& clock_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<SignIn> signIn_;
  std::unique_ptr<Chats> chats_;
  std::unique_ptr<ApiRoutes> routes_;
  std::unique_ptr<QTemporaryDir> mediaTemp_;
  std::unique_ptr<Uploads> uploads_;
  Realtime* realtime_;
  std::unique_ptr<MediaEvents> mediaEvents_;
  std::unique_ptr<MediaRoutes> mediaRoutes_;
  std::unique_ptr<NativeRoutes> nativeRoutes_;
  std::unique_ptr<PeopleRoutes> people_;
  std::unique_ptr<SearchRoutes> search_;
  std::unique_ptr<ScriptedPeer> peer_;
  std::unique_ptr<Reports> reports_;
  std::unique_ptr<Complaints> complaints_;
  std::unique_ptr<SafetyRoutes> safetyRoutes_;
  std::unique_ptr<AccountRoutes> accountRoutes_;
  Downloads downloads_;
  RouteFaults routeFaults_;
  std::unique_ptr<TestHooks> testHooks_;
  Room* room_;
  std::unique_ptr<Calls> calls_;
  HttpServer* http_;
  HttpServer* https_ = nullptr;
};

}  // namespace mirelvoss::localservice
