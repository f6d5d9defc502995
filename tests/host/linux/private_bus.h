#pragma once
// A session bus of the test's own (a dbus-daemon child), and a small notification server
// on it that records what it is asked and emits what the test tells it to.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

namespace mirelvoss::host::testing {

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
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

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Note {
    uint id;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };

  QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"),
                           QStringLiteral("inline-reply")};
  QList<Note> notes;
  QList<uint> closedIds;

 public Q_SLOTS:
  QStringList GetCapabilities() { return capabilities; }
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    const uint id = replaces != 0 ? replaces : nextId_++;
    notes.append({id, replaces, summary, body, actions, hints});
    return id;
  }
  void CloseNotification(uint id) { closedIds.append(id); }

 private:
  uint nextId_ = 1;
};

inline QDBusMessage notificationSignal(const char* name) {
  return QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                    QStringLiteral("org.freedesktop.Notifications"),
                                    QString::fromLatin1(name));
}

}  // namespace mirelvoss::host::testing
