/*
 * Decides through a lock file which start runs, and carries the arguments of a later start to the
 * running one over a local socket. The later start uses blocking waits, as no event loop runs
 * there yet; the running instance answers from its event loop. A message is one line of JSON
 * holding an array of strings, answered by a short confirmation. The holder of the lock is the one
 * that may listen on the socket.
 */
#include "host/linux/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace mirelvoss::host {

namespace {

constexpr int kPollMs = 20;
// A hand-over carries a few arguments; anything larger is no hand-over.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
constexpr int kHandOverTimeoutMs = 2000;
constexpr char kConfirmation[] = "ok\n";

}  // namespace

InstanceNames InstanceNames::in(const QString& folder, const QString& baseName) {
  QDir dir(folder);
  return InstanceNames{dir.filePath(baseName + QStringLiteral(".lock")),
                       dir.filePath(baseName + QStringLiteral(".socket"))};
}

InstanceNames InstanceNames::forProgram(const QString& programPath) {
  const std::u16string path = programPath.toStdU16String();
  const QString base = QString::fromStdString(instanceBaseName(instanceHash(path)));
  // Without $XDG_RUNTIME_DIR the toolkit makes this user a private folder in the temporary
  // folder (refused when another user owns it). A name in the shared temporary folder itself
  // could be taken first by another user, who would then be handed this user's links.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) {
    // The cache folder may not exist yet, so it is created before the lock file needs it.
    folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(folder);
  }
  return in(folder, base);
}

LinuxInstancePort::LinuxInstancePort(InstanceNames names, QStringList arguments)
    : names_(std::move(names)), arguments_(std::move(arguments)) {}

InstancePort::Created LinuxInstancePort::createLock() {
  lock_ = std::make_unique<QLockFile>(names_.lockPath);
  // Only a dead owner makes a lock stale, never its age.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return Created::Owned;
  // When another process holds the lock, the lock object stays, so that waitForLock can try it
  // again. After a different error, such as a folder without write permission, it is dropped and
  // waitForLock returns false at once.
  if (lock_->error() == QLockFile::LockFailedError) return Created::AlreadyExists;
  lock_.reset();
  return Created::Failed;
}

bool LinuxInstancePort::handOver() {
  return handArgumentsOver(names_.socketPath, arguments_, kHandOverTimeoutMs);
}

bool LinuxInstancePort::waitForLock(int ms) {
  if (!lock_) return false;
  QDeadlineTimer deadline(ms);
  for (;;) {
    // The lock is tried before the deadline is looked at, so a wait of 0 ms still makes one
    // attempt.
    if (lock_->tryLock(0)) return true;
    if (deadline.hasExpired()) return false;
    // Sleeps 20 ms between attempts, or less near the end: with 7 ms left it sleeps 7, and at
    // least 1 so that the loop does not spin.
    QThread::msleep(std::min<qint64>(kPollMs, std::max<qint64>(deadline.remainingTime(), 1)));
  }
}

void LinuxInstancePort::closeLock() {
  lock_.reset();
}

// Connecting, writing and the answer have a timeout of their own, so with 2000 ms a call can block
// for about 6 seconds before it returns false.
bool handArgumentsOver(const QString& socketPath, const QStringList& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray message =
      QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  // Compact JSON escapes line breaks inside an argument, so this newline is the one real line
  // break and marks the end of the message.
  message.append('\n');
  socket.write(message);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  QDeadlineTimer deadline(timeoutMs);
  // The answer may come in pieces; they are joined until the newline, and the pieces share one
  // deadline. A timeout or a closed connection ends the loop, and the incomplete answer then fails
  // the comparison below.
  while (!answer.endsWith('\n')) {
    if (!socket.bytesAvailable() && !socket.waitForReadyRead(deadline.remainingTime())) break;
    answer += socket.readAll();
  }
  return answer == kConfirmation;
}

InstanceServer::InstanceServer(QString socketPath, std::function<void(QStringList)> received,
                               QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), received_(std::move(received)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

bool InstanceServer::listen() {
  // Whoever holds the lock owns the socket's name; a file left by a dead instance goes.
  QLocalServer::removeServer(socketPath_);
  return server_.listen(socketPath_);
}

void InstanceServer::accept() {
  // One signal can stand for several waiting connections, so the queue is emptied. A socket
  // deletes itself once it is disconnected, which also covers the aborted ones.
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kMaxMessageBytes) {
        socket->abort();
        return;
      }
      // Part of a line stays in the socket's buffer until a later readyRead brings the rest.
      if (!socket->canReadLine()) return;
      const QByteArray line = socket->readLine(kMaxMessageBytes);
      QJsonParseError error{};
      const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
      if (error.error != QJsonParseError::NoError || !document.isArray()) {
        socket->abort();
        return;
      }
      QStringList arguments;
      for (const auto& value : document.array()) {
        // Entries that are not strings are skipped without refusing the message: ["a", 5, "b"]
        // gives a and b.
        if (value.isString()) arguments.append(value.toString());
      }
      // The confirmation goes out before the callback runs, so the later start does not wait while
      // links open or the window is raised. It means the message was understood, not that it was
      // acted on.
      socket->write(kConfirmation);
      socket->flush();
      socket->disconnectFromServer();
      if (received_) received_(arguments);
    });
  }
}

}  // namespace mirelvoss::host

#include "moc_single_instance.cpp"
