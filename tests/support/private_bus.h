#pragma once
// A session bus of the test's own (a dbus-daemon child), for tests that play the desktop's
// services on it. The test links Qt6::DBus.

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

namespace mirelvoss::test {

class PrivateBus {
 public:
  // With a configuration file of the test's, else the session bus's own; the services it starts
  // on demand get the environment.
  explicit PrivateBus(const QString& configFile = {},
                      const QProcessEnvironment& environment =
                          QProcessEnvironment::systemEnvironment()) {
    daemon_.setProcessEnvironment(environment);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({configFile.isEmpty() ? QStringLiteral("--session")
                                               : QStringLiteral("--config-file=") + configFile,
                          QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    daemon_.start();
    if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
  }
  ~PrivateBus() {
    for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }

  bool ok() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }
  // A new connection to the bus, under a name of the test's own.
  QDBusConnection connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace mirelvoss::test
