/*
 * Gives tests a local service, either inside their own process or as a child executable. The
 * in-process form starts the service in its constructor and then works directly on its accounts,
 * chats, messages and sockets, with emails translated to account ids on the way. The child form
 * learns its port from what the executable prints, so its base URL is of use only after start
 * returned true. Setup errors in the in-process form surface as std::runtime_error, while the
 * child form reports them through start's result.
 */
#include "tests/support/local_service.h"

#include <stdexcept>

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include "base/clock.h"
#include "localservice/chats.h"
#include "localservice/messages.h"
#include "localservice/realtime.h"
#include "localservice/sign_in.h"

namespace mirelvoss::test {

namespace {

// The certificate for 127.0.0.1 that the socket tests use; its key is used for nothing else.
constexpr char kTestCertificate[] = MIRELVOSS_TEST_TLS_DIR "/test_cert.pem";
constexpr char kTestKey[] = MIRELVOSS_TEST_TLS_DIR "/test_key.pem";

}  // namespace

using localservice::NewAccount;
using localservice::Service;

// Returns only once the service has started; otherwise it throws with the service's own error
// text, so no test runs against a half-built object. A null clock means the system clock.
LocalService::LocalService(Clock* clock, localservice::PeerTiming peerTiming,
                           localservice::UploadOptions uploads) {
  localservice::ServiceOptions options;
  options.testRoutes = true;
  options.peerTiming = peerTiming;
  options.uploads = uploads;
  options.tlsCertificate = kTestCertificate;
  options.tlsKey = kTestKey;
  service_ = std::make_unique<Service>(options, clock ? *clock : SystemClock::instance());
  QString error;
  if (!service_->start(&error))
    throw std::runtime_error("the local service did not start: " + error.toStdString());
}

LocalService::~LocalService() = default;

quint16 LocalService::port() const {
  return service_->port();
}

QUrl LocalService::baseUrl() const {
  return QUrl(service_->baseUrl());
}

QUrl LocalService::tlsBaseUrl() const {
  return QUrl(service_->tlsBaseUrl());
}

// Reads the same PEM file that the constructor hands to the service, so a client trusting this
// certificate accepts the one its HTTPS port presents.
QSslCertificate testCertificate() {
  QFile file(QString::fromUtf8(kTestCertificate));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the test certificate is missing");
  return QSslCertificate(file.readAll(), QSsl::Pem);
}

QUrl LocalService::socketUrl() const {
  return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port()));
}

std::string LocalService::addAccount(const std::string& email, const std::string& username,
                                     const std::string& lang) {
  NewAccount account;
  account.email = email;
  account.username = username;
  account.lang = lang;
  return addAccount(account);
}

std::string LocalService::addAccount(const NewAccount& account) {
  return service_->createAccount(account);
}

std::string LocalService::openChat(const std::string& emailA, const std::string& emailB) {
  return service_->chats().open(accountId(emailA), accountId(emailB));
}

// Throws for an unknown email, and openChat, sessionFor and closeSockets pass through here, so a
// mistyped address fails at that call instead of acting on an empty id.
std::string LocalService::accountId(const std::string& email) const {
  std::optional<localservice::Account> account = service_->accounts().byEmail(email);
  if (!account) throw std::runtime_error("no account for " + email);
  return account->id;
}

std::string LocalService::sessionFor(const std::string& email) {
  return service_->accounts().openSession(accountId(email));
}

std::optional<std::string> LocalService::lastCode(const std::string& email) const {
  return service_->signIn().lastCode(email);
}

int LocalService::closeSockets(const std::string& email, int code) {
  return service_->realtime().closeAccount(accountId(email), code);
}

void LocalService::holdTranslation(const std::string& messageId, const std::string& state) {
  if (!service_->messages().holdTranslation(messageId, state))
    throw std::runtime_error("no translation to hold for " + messageId);
}

// Looks up the account, changes the one consent member and saves the whole object back; without
// saveMe the change would stay in this local value.
void LocalService::setAiConsent(const std::string& email, bool on) {
  std::optional<localservice::Account> account = service_->accounts().byEmail(email);
  if (!account) throw std::runtime_error("no account for " + email);
  account->me["consent"]["ai"] = on;
  service_->accounts().saveMe(account->id, account->me);
}

void LocalService::failRoute(const std::string& path, int status, const std::string& error,
                             int times) {
  localservice::RouteFault fault;
  fault.path = path;
  fault.status = status;
  fault.error = error;
  fault.times = times;
  service_->routeFaults().set(std::move(fault));
}

QString localServiceExecutable() {
  return QStringLiteral(MIRELVOSS_LOCALSERVICE_EXE);
}

// Asks the child to end first and kills it only after three seconds, so destruction can block for
// about six seconds at worst. This also ends a child whose start timed out, since start leaves it
// running.
LocalServiceProcess::~LocalServiceProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

bool LocalServiceProcess::start(const QStringList& extraArguments, int timeoutMs) {
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(
      localServiceExecutable(),
      QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--test-routes")} +
          extraArguments);
  static const QRegularExpression listening(
      QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
    // The wait is at least 1 ms because a negative one would make waitForReadyRead block without
    // limit.
    process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    output_ += process_.readAllStandardOutput();
    QRegularExpressionMatch match = listening.match(QString::fromUtf8(output_));
    if (match.hasMatch()) {
      port_ = static_cast<quint16>(match.captured(1).toUInt());
      return true;
    }
  }
  return false;
}

QUrl LocalServiceProcess::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

}  // namespace mirelvoss::test
