#pragma once
// One instance per installation on this desktop: a lock file named from the instance hash
// is the lock (a lock left by a process that died is taken over), and a local socket of
// the same name carries a second start's arguments to the running instance.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "host/common/instance.h"

namespace mirelvoss::host {

// The per-user folder for the lock and the socket: the user's runtime folder, else the
// user's cache folder; never a folder that other users can write to.
struct InstanceNames {
  QString lockPath;
  QString socketPath;

  static InstanceNames forProgram(const QString& programPath);
  static InstanceNames in(const QString& folder, const QString& baseName);
};

// The system side of the start-up negotiation, used before the event loop runs.
class LinuxInstancePort : public InstancePort {
 public:
  LinuxInstancePort(InstanceNames names, QStringList arguments);

  Created createLock() override;
  bool handOver() override;
  bool waitForLock(int ms) override;
  void closeLock() override;

  // The lock, for the running instance to hold until it ends.
  std::unique_ptr<QLockFile> takeLock() { return std::move(lock_); }

 private:
  InstanceNames names_;
  QStringList arguments_;
  std::unique_ptr<QLockFile> lock_;
};

// Sends the arguments to the instance listening on the socket; true once it confirmed.
bool handArgumentsOver(const QString& socketPath, const QStringList& arguments, int timeoutMs);

// The running instance's end: every hand-over's arguments reach `received`.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  InstanceServer(QString socketPath, std::function<void(QStringList)> received,
                 QObject* parent = nullptr);
  // False when the socket could not be opened; the program then runs without hand-over.
  bool listen();

 private:
  void accept();

  QString socketPath_;
  std::function<void(QStringList)> received_;
  QLocalServer server_;
};

}  // namespace mirelvoss::host
