/*
 * Builds the parts of the local service on one database and one clock, ties them together with
 * callbacks, and routes HTTP requests to them. A request with an ordinary body enters through
 * front(), where a fault set up by a test may replace or delay the answer, then goes to handle(),
 * which tries the route owners in a fixed order and leaves the rest to ApiRoutes. Upload parts go
 * through streamed(), and WebSocket upgrades are checked by Realtime or the Room. The constructor
 * depends on its written order, since later parts take references to earlier ones; start() then
 * opens the ports.
 */
#include "localservice/service.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "app/gen/json_text.h"

#include "base/clock.h"
#include "localservice/account_routes.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/chats.h"
#include "localservice/complaints.h"
#include "localservice/db.h"
#include "localservice/media_events.h"
#include "localservice/media_routes.h"
#include "localservice/native_routes.h"
#include "localservice/people_routes.h"
#include "localservice/realtime.h"
#include "localservice/reports.h"
#include "localservice/safety_routes.h"
#include "localservice/schema.h"
#include "localservice/search_routes.h"
#include "localservice/sign_in.h"
#include "localservice/stickers.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

// The result refers to the string inside the parsed body, so body must outlive it. A missing field
// is answered like one of the wrong type, with 400.
const std::string& textOf(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (!value.is_string()) throw ApiError(400, "invalid");
  return value.get_ref<const std::string&>();
}

// Unlike textOf(), a value of the wrong type is no error: "false" as a string or the number 0
// gives the fallback.
bool flagOr(const Json& body, const char* key, bool fallback) {
  const Json& value = json::field(body, key);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

}  // namespace

Service::Service(ServiceOptions options) : Service(std::move(options), SystemClock::instance()) {}

// options_ is declared before db_ in the class, so it is filled first; the path must be read from
// options_, because the parameter has been moved from by then.
Service::Service(ServiceOptions options, Clock& clock)
    : options_(std::move(options)), clock_(clock), db_(std::make_unique<Db>(options_.statePath)) {
  createSchema(*db_);
  accounts_ = std::make_unique<Accounts>(*db_, clock_);
  // The last argument makes SignIn keep the codes it sends in memory, which GET /api/test/code
  // reads back.
  signIn_ = std::make_unique<SignIn>(*db_, *accounts_, clock_, options_.testRoutes);
  chats_ = std::make_unique<Chats>(*db_, *accounts_, clock_);
  // The hooks use realtime_, accountRoutes_ and nativeRoutes_, which are not built yet. They
  // capture this and look the members up when called, so none of them may fire before the
  // constructor has reached those parts.
  routes_ = std::make_unique<ApiRoutes>(
      *accounts_, *signIn_, *chats_, clock_,
      ApiRoutes::Hooks{
          .sessionEnded =
              [this](const std::string& digest) { realtime_->closeSession(digest, 4001); },
          .personChanged = [this](const std::string& id) { realtime_->personChanged(id); },
          .shownMe = [this](Json me) { return accountRoutes_->shownMe(std::move(me)); },
          .native =
              [this](const HttpRequest& request, const std::optional<Session>& session) {
                return nativeRoutes_->handle(request, session);
              }});
  QString mediaPath = QString::fromStdString(options_.mediaPath);
  if (mediaPath.isEmpty()) {
    if (options_.statePath == ":memory:") {
      // The folder is removed when this object is destroyed. mediaTemp_ is declared before
      // uploads_, so it outlasts the Uploads that works in it.
      mediaTemp_ = std::make_unique<QTemporaryDir>();
      if (!mediaTemp_->isValid()) throw DbError("no folder for uploads");
      mediaPath = mediaTemp_->path();
    } else {
      // A state file "dir/state.db" gets the folder "dir/state.db.media".
      mediaPath = QString::fromStdString(options_.statePath) + QStringLiteral(".media");
    }
  }
  // mkpath() also succeeds when the folder is already there, as it is on a second run with the
  // same state file.
  if (!QDir().mkpath(mediaPath)) throw DbError("no folder for uploads");
  uploads_ = std::make_unique<Uploads>(*db_, *chats_, clock_, mediaPath, options_.uploads);
  realtime_ = new Realtime(*db_, *accounts_, *chats_, clock_, *routes_, this);
  realtime_->messages().setMedia(uploads_.get());
  // A change to a media item is told to the messages and to the account routes. accountRoutes_ is
  // built further down, so the callback must not run during construction.
  uploads_->onMediaChanged([this](const std::string& mediaId) {
    realtime_->messages().mediaChanged(mediaId);
    accountRoutes_->mediaChanged(mediaId);
  });
  mediaEvents_ = std::make_unique<MediaEvents>(*db_, *chats_, *uploads_, realtime_->messages(),
                                               *realtime_, clock_);
  // MediaEvents needs Realtime in its constructor and Realtime needs MediaEvents, so the second
  // link is made by a setter. Calls below is tied in the same way, and the destructor undoes both
  // links.
  realtime_->setMediaEvents(mediaEvents_.get());
  mediaRoutes_ = std::make_unique<MediaRoutes>(*uploads_, *chats_, *mediaEvents_, clock_);
  // The address is passed as a function because the port may be picked by the system and is known
  // once start() has opened it.
  people_ = std::make_unique<PeopleRoutes>(*db_, *accounts_, *chats_, *signIn_, *routes_, clock_,
                                           [this] { return baseUrl(); });
  search_ = std::make_unique<SearchRoutes>(*db_, *accounts_, *chats_, *routes_, clock_);
  room_ = new Room(*accounts_, clock_, options_.agent, this);
  if (options_.callMedia) room_->enableMedia();
  calls_ = std::make_unique<Calls>(*chats_, realtime_->messages(), *realtime_, *room_, clock_,
                                   options_.calls);
  realtime_->setCalls(calls_.get());
  nativeRoutes_ = std::make_unique<NativeRoutes>(*db_, *accounts_, *chats_, realtime_->messages(),
                                                 *calls_, clock_);
  peer_ = std::make_unique<ScriptedPeer>(realtime_->messages(), *accounts_, clock_,
                                         options_.peerTiming);
  peer_->setCalls(calls_.get());
  // Closes the loop for scripted accounts: Realtime hands their events to the peer, which was
  // given the messages to act on.
  realtime_->setScriptedSink(
      [this](const std::string& peerId, const Json& event) { peer_->receive(peerId, event); });
  // A state file can hold scripted accounts from an earlier run. They are registered again here;
  // createAccount() does it for those made later.
  for (const std::string& id : accounts_->scriptedIds()) realtime_->setScripted(id);
  reports_ = std::make_unique<Reports>(*db_, *chats_, clock_);
  complaints_ = std::make_unique<Complaints>(*db_, clock_);
  safetyRoutes_ = std::make_unique<SafetyRoutes>(*accounts_, *chats_, *reports_, *complaints_,
                                                 *routes_, clock_);
  accountRoutes_ = std::make_unique<AccountRoutes>(
      *db_, *accounts_, *uploads_, *routes_,
      AccountRoutes::Hooks{
          .accountGone = [this](const std::string& id) { realtime_->closeAccount(id, 4001); },
          .personChanged = [this](const std::string& id) { realtime_->personChanged(id); }});
  testHooks_ =
      std::make_unique<TestHooks>(*accounts_, realtime_->messages(), downloads_, routeFaults_);
  if (options_.update) downloads_.set(*options_.update);
  // Makes the server for one port. Both servers share the handlers and all state; the secure flag
  // caught here is what lets front() tell them apart.
  auto server = [this](bool secure) {
    auto* server = new HttpServer(
        [this, secure](const HttpRequest& request) { return front(request, secure); },
        [this](const HttpRequest& request) { return realtime_->checkUpgrade(request); },
        realtime_->webSockets(), options_.limits, this);
    server->addUpgradeRoute(
        QStringLiteral("room"),
        [this](const HttpRequest& request) { return room_->checkUpgrade(request); },
        room_->webSockets());
    // This handler gets the head and the length, not a read body, so upload parts can go to a
    // sink.
    server->setStreamRoute(
        [this](const HttpRequest& head, qint64 length) { return streamed(head, length); });
    return server;
  };
  http_ = server(false);
  // One of the two paths alone is not enough: https_ then stays null, tlsPort() gives 0 and
  // tlsBaseUrl() an empty string.
  if (!options_.tlsCertificate.empty() && !options_.tlsKey.empty()) {
    QFile certificate(QString::fromStdString(options_.tlsCertificate));
    QFile key(QString::fromStdString(options_.tlsKey));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
      throw std::runtime_error("the TLS certificate or key cannot be read");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificate.readAll(), QSsl::Pem));
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
    // The server asks its clients for no certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Qt reports unreadable PEM by giving a null certificate or key, not by an error, so both are
    // tested before the server is made.
    if (tls.localCertificate().isNull() || tls.privateKey().isNull())
      throw std::runtime_error("the TLS certificate or key does not read as PEM");
    https_ = server(true);
    https_->useTls(tls);
  }
}

Service::~Service() {
  // The socket side goes first: nothing may reach the peer or the state while they go.
  delete https_;
  delete http_;
  // Realtime is cut off from both objects while they still exist. MediaEvents refers to Realtime
  // and to its messages, so it has to go before realtime_ is deleted.
  realtime_->setMediaEvents(nullptr);
  realtime_->setCalls(nullptr);
  mediaEvents_.reset();
  delete realtime_;
}

// Returns false with the reason in error, which may be null. When the TLS port fails, the plain
// port is already open and stays open as long as its server lives.
bool Service::start(QString* error) {
  if (!http_->listen(QHostAddress::LocalHost, options_.port)) {
    if (error) *error = http_->errorString();
    return false;
  }
  // Comes after listen(), since with options_.port at 0 the real port number does not exist
  // earlier.
  room_->setBase(QStringLiteral("ws://127.0.0.1:%1").arg(port()));
  if (https_ && !https_->listen(QHostAddress::LocalHost, options_.tlsPort)) {
    if (error) *error = https_->errorString();
    return false;
  }
  return true;
}

quint16 Service::tlsPort() const {
  return https_ ? https_->port() : 0;
}

QString Service::tlsBaseUrl() const {
  return https_ ? QStringLiteral("https://127.0.0.1:%1").arg(tlsPort()) : QString();
}

quint16 Service::port() const {
  return http_->port();
}

// Built from the server's port at each call, so it is to be asked for after start().
QString Service::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

Messages& Service::messages() {
  return realtime_->messages();
}

std::string Service::createAccount(const NewAccount& account) {
  std::string id = accounts_->create(account);
  if (account.scripted) realtime_->setScripted(id);
  return id;
}

namespace {

// Tests just the first three segments, so it holds for the uploads address itself and for
// everything beneath it.
bool underUploads(const QStringList& path) {
  return path.size() >= 3 && path[0] == QLatin1String("api") && path[1] == QLatin1String("media") &&
         path[2] == QLatin1String("uploads");
}

}  // namespace

// A null result means that the request is not an upload part. The six segments are api, media,
// uploads, the upload's id, parts and the part's number; the method is not tested here but goes
// along in the head.
std::unique_ptr<BodySink> Service::streamed(const HttpRequest& head, qint64 length) {
  // The parts of an upload: PUT /api/media/uploads/<id>/parts/<n>.
  const QStringList& path = head.segments;
  if (!underUploads(path) || path.size() != 6 || path[4] != QLatin1String("parts")) return nullptr;
  try {
    return uploads_->partSink(head, length, routes_->appUserOf(head), std::nullopt);
  } catch (const ApiError& error) {
    // A refused session still gets a sink, one without an account but with the error answer ready.
    // Returning null would instead say that this is no upload part.
    return uploads_->partSink(head, length, std::nullopt,
                              HttpResponse::error(error.status(), error.code()));
  }
}

HttpResponse Service::front(const HttpRequest& request, bool secure) {
  // A fault with a status replaces the answer, and the request never reaches its route, so it
  // changes nothing there. With status 0 the route runs as usual and its answer is merely delayed.
  const std::optional<RouteFault> fault = routeFaults_.take(request);
  // On the plain port a download path is not served from downloads_ but goes through handle() like
  // any other.
  HttpResponse response = fault && fault->status ? HttpResponse::error(fault->status, fault->error)
                          : secure && Downloads::owns(request) ? downloads_.serve(request)
                                                               : handle(request);
  if (fault) response.delayMs = fault->delayMs;
  return response;
}

// The first match wins, so the order of the tests is part of the routing. The general routes come
// last and take whatever nobody claimed.
HttpResponse Service::handle(const HttpRequest& request) {
  const QStringList& path = request.segments;
  if (SafetyRoutes::owns(request)) return safetyRoutes_->handle(request);
  if (AccountRoutes::owns(request)) return accountRoutes_->handle(request);
  if (underUploads(path)) {
    // appUserOf() throws when it refuses the request; the error is turned into an answer here
    // because this call is made outside any route class.
    try {
      return uploads_->handle(request, routes_->appUserOf(request));
    } catch (const ApiError& error) {
      return HttpResponse::error(error.status(), error.code());
    }
  }
  if (!path.isEmpty() && path[0] == QLatin1String("m")) {
    // A session is optional for media: without one the request goes on with no account, and
    // MediaRoutes decides what to answer.
    std::optional<Session> session = routes_->sessionOf(request);
    return mediaRoutes_->serve(request, session ? std::optional(session->accountId) : std::nullopt);
  }
  if (!path.isEmpty() && path[0] == QLatin1String("ready")) return serveReadySticker(request);
  // A real WebSocket upgrade is handled by checkUpgrade(); a plain request to /ws arrives here and
  // is told to upgrade.
  if (path == QStringList{QStringLiteral("ws")})
    return HttpResponse::error(426, "upgrade_required");
  // With testRoutes off these paths fall through to the ordinary routes, as if they had no meaning
  // of their own.
  if (options_.testRoutes && path.size() >= 2 && path[0] == QLatin1String("api") &&
      path[1] == QLatin1String("test"))
    return handleTest(request);
  // Search lies under /api/chats/, so it has to be tried before the general routes.
  if (SearchRoutes::owns(request)) return search_->handle(request);
  if (PeopleRoutes::owns(request)) return people_->handle(request);
  return routes_->handle(request);
}

// Each branch reports a failure by throwing ApiError, which the end of the method turns into the
// answer. Reading a code is the one GET; another method or an unknown route gives 404.
HttpResponse Service::handleTest(const HttpRequest& request) {
  try {
    // handle() lets a bare /api/test through with two segments. value() then gives an empty
    // string, where operator[] would be out of range.
    const QString route = request.segments.value(2);
    if (route == QLatin1String("code") && request.method == "GET") {
      std::optional<std::string> code = signIn_->lastCode(
          request.query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).toStdString());
      if (!code) throw ApiError(404, "not_found");
      return HttpResponse::json(200, Json{{"code", *code}});
    }
    if (request.method != "POST") throw ApiError(404, "not_found");
    Json body;
    try {
      body = decodeJson(std::string_view(request.body.constData(), request.body.size()));
    } catch (const json::FormatError&) {
      throw ApiError(400, "invalid");
    }
    // Test calls name accounts by e-mail address; an unknown one ends the whole call with 404.
    auto accountOf = [this](const std::string& email) {
      std::optional<Account> account = accounts_->byEmail(email);
      if (!account) throw ApiError(404, "not_found");
      return *account;
    };
    if (route == QLatin1String("close")) {
      const Json& code = json::field(body, "code");
      // A missing code or one given as a string equals none of the three numbers, so it is refused
      // here and get<int>() below has a number to read.
      if (code != 1000 && code != 1012 && code != 4001) throw ApiError(400, "invalid");
      int closed = realtime_->closeAccount(accountOf(textOf(body, "email")).id, code.get<int>());
      return HttpResponse::json(200, Json{{"ok", true}, {"closed", closed}});
    }
    if (route == QLatin1String("accounts")) {
      NewAccount account;
      account.email = textOf(body, "email");
      account.username = textOf(body, "username");
      // An absent field keeps the default of NewAccount, while one that is present must be a
      // string.
      if (json::has(body, "displayName")) account.displayName = textOf(body, "displayName");
      if (json::has(body, "lang")) account.lang = textOf(body, "lang");
      if (!isLanguage(account.lang)) throw ApiError(400, "invalid");
      // Test accounts start onboarded and consented unless told otherwise, so they can be used at
      // once; an account made by SignIn::verify() starts with onboarding still to do.
      account.onboarded = flagOr(body, "onboarded", true);
      account.consented = flagOr(body, "consented", true);
      account.scripted = flagOr(body, "scripted", false);
      return HttpResponse::json(200, Json{{"id", createAccount(account)}});
    }
    if (route == QLatin1String("chats")) {
      std::string chatId =
          chats_->open(accountOf(textOf(body, "a")).id, accountOf(textOf(body, "b")).id);
      return HttpResponse::json(200, Json{{"chatId", chatId}});
    }
    if (route == QLatin1String("uploads") && request.segments.value(3) == QLatin1String("faults")) {
      UploadFault fault;
      fault.step = textOf(body, "step");
      if (fault.step != "open" && fault.step != "status" && fault.step != "part" &&
          fault.step != "complete")
        throw ApiError(400, "invalid");
      // Null gives the fallback, while "1" or 1.5 is a 400.
      auto number = [&body](const char* key, int fallback) {
        const Json& value = json::field(body, key);
        if (value.is_null()) return fallback;
        if (!value.is_number_integer()) throw ApiError(400, "invalid");
        return value.get<int>();
      };
      fault.part = number("part", 0);
      fault.answer = number("answer", 0);
      fault.times = number("times", 1);
      fault.drop = flagOr(body, "drop", false);
      fault.lose = flagOr(body, "lose", false);
      // A fault has to do something: {"step": "part"} alone has answer 0 and neither drop nor
      // lose, and is refused.
      if (!fault.answer && !fault.drop && !fault.lose) throw ApiError(400, "invalid");
      uploads_->addFault(fault);
      return HttpResponse::json(200, Json{{"ok", true}});
    }
    if (route == QLatin1String("media") && request.segments.value(3) == QLatin1String("mode")) {
      if (!mediaRoutes_->setMode(textOf(body, "mediaId"), textOf(body, "mode")))
        throw ApiError(400, "invalid");
      return HttpResponse::json(200, Json{{"ok", true}});
    }
    if (route == QLatin1String("media") &&
        request.segments.value(3) == QLatin1String("age-check")) {
      mediaEvents_->setAgeCheck(accountOf(textOf(body, "email")).id, flagOr(body, "owed", true));
      return HttpResponse::json(200, Json{{"ok", true}});
    }
    // Asked after the routes above, so those win over a hook of the same name. No value means that
    // the hooks do not know the route either, and the search goes on.
    if (std::optional<HttpResponse> answer = testHooks_->handle(route, body)) return *answer;
    if (route == QLatin1String("invites")) {
      return HttpResponse::json(
          200, Json{{"code", signIn_->createInvite(accountOf(textOf(body, "email")).id)}});
    }
    throw ApiError(404, "not_found");
  } catch (const ApiError& error) {
    return HttpResponse::error(error.status(), error.code());
  }
}

}  // namespace mirelvoss::localservice

#include "moc_service.cpp"
