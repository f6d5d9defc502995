#pragma once
// A session bus of the test's own (a dbus-daemon child), for tests that play the desktop's
// services on it. The test links Qt6::DBus.

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace mirelvoss::test {

class PrivateBus {
 public:
  // With a configuration file of the test's, else one on which nothing starts on demand (the
  // system's services, the desktop's keyring among them, would run with this user's own home);
  // the services a test's configuration starts get the environment.
  explicit PrivateBus(
      const QString& configFile = {},
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const QString config = configFile.isEmpty() ? writeQuietConfig() : configFile;
    daemon_.setProcessEnvironment(environment);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    if (config.isEmpty()) return;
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
  QString writeQuietConfig() {
    QFile file(folder_.filePath(QStringLiteral("bus.conf")));
    if (!folder_.isValid() || !file.open(QIODevice::WriteOnly)) return {};
    // Plain literals: the toolkit's meta-object compiler reads this header too.
    const QString text = QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:tmpdir=%1</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    file.write(text.arg(folder_.path()).toUtf8());
    return file.fileName();
  }

  QTemporaryDir folder_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace mirelvoss::test
