/*
 * A QObject whose slots answer the org.freedesktop.Notifications calls once a test exports it on a
 * bus connection, keeping the arguments in public lists for the test to read. Signals do not come
 * from the object: notificationSignal builds a message without arguments, and the test streams
 * those in and sends it from a connection of its choice.
 */
#pragma once
// A small notification server for a private bus (tests/support/private_bus.h) that records
// what it is asked and emits what the test tells it to.

#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace mirelvoss::host::testing {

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
    // A fresh note takes the next id, from 1 up, so 0 stays free to mean "replaces nothing". A
    // replacement keeps its id but is still appended.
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
