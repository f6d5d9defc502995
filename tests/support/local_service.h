#pragma once
// The local service for tests.
//
// In-process (the usual way): the service runs on the test's own event loop, so a test that
// waits on the loop (test::await, QSignalSpy::wait) lets it answer.
//
//   test::LocalService service;                       // a free port, state in memory
//   service.addAccount("ana@example.test", "ana");    // accounts and chats without sign-in
//   service.addAccount("ben@example.test", "ben", "de");
//   std::string chat = service.openChat("ana@example.test", "ben@example.test");
//   std::string cookie = service.sessionFor("ana@example.test");  // value of "pc_session"
//   QUrl api = service.baseUrl();                     // http://127.0.0.1:<port>
//   QUrl ws = service.socketUrl();                    // ws://127.0.0.1:<port>/ws
//   QUrl tls = service.tlsBaseUrl();                  // https://127.0.0.1:<other port>, with
//                                                     // testCertificate(); the update offer
//   service.lastCode("ana@example.test");             // after POST /api/auth/request
//   service.closeSockets("ana@example.test", 1012);   // or 4001: the session has ended
//   service.holdTranslation(messageId, "pending");    // or "failed", until the translation
//                                                     // is asked for again (message.retry)
//   service.setAiConsent("ben@example.test", false);  // "message.unclear" about ben's words
//                                                     // is then refused
//   service.failRoute("/api/chats/" + chat + "/search", 429, "rate_limited");  // next answer
//
// With a clock (a ManualClock), the service's times follow it: the 30 s rule of sign-in
// codes, their 10-minute life, session expiry, message times and the scripted peer, which
// reads 1.2 s and answers 3.5 s after a message (addAccount with scripted = true).
//
// Uploads: parts of 8 MiB unless the UploadOptions say otherwise; service().uploads() injects
// faults and tells what arrived.
//
// As a child process, for tests that need the real executable (the same test routes are on;
// see localservice/service.h for them):
//
//   test::LocalServiceProcess child;                  // --port 0 --test-routes
//   ASSERT_TRUE(child.start());                       // waits for its "listening on" line
//   child.baseUrl();

#include <memory>
#include <optional>
#include <string>

#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include "localservice/accounts.h"
#include "localservice/scripted_peer.h"
#include "localservice/service.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::test {

// Two people for tests that need a chat between accounts.
inline constexpr char kAna[] = "ana@example.test";
inline constexpr char kBen[] = "ben@example.test";

class LocalService {
 public:
  explicit LocalService(Clock* clock = nullptr, localservice::PeerTiming peerTiming = {},
                        localservice::UploadOptions uploads = {});
  ~LocalService();

  quint16 port() const;
  QUrl baseUrl() const;
  QUrl socketUrl() const;
  QUrl tlsBaseUrl() const;

  // Each returns the new account's id. Accounts are onboarded, owe no consent and read
  // `lang` unless the NewAccount says otherwise.
  std::string addAccount(const std::string& email, const std::string& username,
                         const std::string& lang = "en");
  std::string addAccount(const localservice::NewAccount& account);
  std::string openChat(const std::string& emailA, const std::string& emailB);
  std::string accountId(const std::string& email) const;
  std::string sessionFor(const std::string& email);
  std::optional<std::string> lastCode(const std::string& email) const;
  int closeSockets(const std::string& email, int code);
  // The message's translation reads "pending" or "failed" until a client asks for it again;
  // both people get the message anew. Throws for another state or an unknown message.
  void holdTranslation(const std::string& messageId, const std::string& state);
  // The account's consent to AI processing.
  void setAiConsent(const std::string& email, bool on);
  // The next `times` requests to the path (any method) are answered status {"error": error}.
  void failRoute(const std::string& path, int status, const std::string& error, int times = 1);

  localservice::Service& service() { return *service_; }

 private:
  std::unique_ptr<localservice::Service> service_;
};

// The certificate of the service's HTTPS port, for clients that are to trust it.
QSslCertificate testCertificate();

// The path of the mirelvoss-localservice executable of this build.
QString localServiceExecutable();

class LocalServiceProcess {
 public:
  LocalServiceProcess() = default;
  ~LocalServiceProcess();

  // Starts the executable with --port 0 --test-routes and the extra arguments; true once it
  // printed its address (at most timeoutMs).
  bool start(const QStringList& extraArguments = {}, int timeoutMs = 10'000);
  quint16 port() const { return port_; }
  QUrl baseUrl() const;
  QProcess& process() { return process_; }
  // What it printed on standard output up to its address line (and any line with it).
  const QByteArray& output() const { return output_; }

 private:
  QProcess process_;
  QByteArray output_;
  quint16 port_ = 0;
};

}  // namespace mirelvoss::test
