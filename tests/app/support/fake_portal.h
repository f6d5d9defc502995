/*
 * Serves a settings map over D-Bus from an object registered on its own connection to a private
 * bus. Both read slots go through one lookup that sends the error reply itself, so a slot's return
 * value counts only when no error went out. A test checks ok() before it relies on any reply, then
 * edits an entry through change(), which updates the map and emits the signal.
 */
#pragma once
// The desktop portal's settings as a test plays them on a private bus: it answers reads from
// `settings` and tells of changes the way the portal does. An older portal knows only "Read".

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QPair>

#include "app/platform/linux/portal_look.h"
#include "tests/support/private_bus.h"

namespace mirelvoss::test {

class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  using Key = QPair<QString, QString>;  // namespace, key

  explicit FakePortal(PrivateBus& bus, QMap<Key, QVariant> initial, bool older = false)
      : settings(std::move(initial)),
        older_(older),
        connection_(bus.connect(QStringLiteral("fake-portal"))) {
    // The && stops at the first failure: without the service name the object is not exported, and
    // ok_ is false.
    ok_ = connection_.registerService(QString::fromLatin1(kPortalService)) &&
          connection_.registerObject(QString::fromLatin1(kPortalPath), this,
                                     QDBusConnection::ExportAllSlots);
  }

  bool ok() const { return ok_; }

  // Changes a setting and says so on the bus.
  void change(const QString& group, const QString& key, const QVariant& value) {
    // Stored before the signal goes out, so a listener that reads back on hearing it gets the new
    // value.
    settings[{group, key}] = value;
    connection_.send(changedSignal(group, key, value));
  }
  static QDBusMessage changedSignal(const QString& group, const QString& key,
                                    const QVariant& value) {
    // The QDBusVariant wrapper makes the third argument a D-Bus variant instead of the bare type
    // of the value.
    return QDBusMessage::createSignal(QString::fromLatin1(kPortalPath),
                                      QString::fromLatin1(kPortalSettings),
                                      QStringLiteral("SettingChanged"))
           << group << key << QVariant::fromValue(QDBusVariant(value));
  }

  QMap<Key, QVariant> settings;

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& group, const QString& key) {
    if (older_) {
      // Once an error reply is sent, Qt ignores the slot's return value, so the empty one below
      // never reaches the caller.
      sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no ReadOne here"));
      return {};
    }
    return QDBusVariant(lookUp(group, key));
  }
  QDBusVariant Read(const QString& group, const QString& key) {
    // Wrapped once more than in ReadOne: a stored 1 arrives as a variant holding a variant holding
    // 1.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(lookUp(group, key))));
  }

 private:
  // Call it only while a D-Bus call is being served, since a missing key is answered through that
  // call's context.
  QVariant lookUp(const QString& group, const QString& key) {
    auto it = settings.constFind({group, key});
    if (it != settings.cend()) return *it;
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return QVariant(0);
  }

  bool older_;
  QDBusConnection connection_;
  bool ok_ = false;
};

}  // namespace mirelvoss::test
