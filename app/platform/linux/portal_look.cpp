/*
 * Keeps a PlatformLook in step with the desktop portal. The constructor subscribes to changes and
 * then asks for the two settings; replies and change signals both end in apply, which updates the
 * shared look_ and so reaches whoever watches it. Failures go to failed and leave the look as it
 * was.
 */
#include "app/platform/linux/portal_look.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "app/core/log/log.h"

namespace mirelvoss {

namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimations = QStringLiteral("enable-animations");
// "color-scheme": 0 no preference, 1 prefer dark, 2 prefer light.
constexpr uint kPreferDark = 1;

// "Read" wraps the value in one variant more than "ReadOne".
QVariant unwrapped(QVariant value) {
  // A loop copes with any depth of wrapping, so replies from either method and change signals can
  // take the same path.
  while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  return value;
}

}  // namespace

PortalLook::PortalLook(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    failed(QStringLiteral("no session bus"));
    return;
  }
  // The signal's argument types are looked up by name, which needs them registered.
  qRegisterMetaType<QDBusVariant>();
  // Naming the service makes the bus deliver only its owner's signals.
  if (!bus_.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                    QString::fromLatin1(kPortalSettings), QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)))) {
    failed(QStringLiteral("its changes cannot be followed"));
  }
  // Asked for after subscribing, so that a change made in between is not missed. The reads go out
  // even when subscribing failed: the look is then right at the start but does not follow changes.
  read(kAppearance, kColorScheme);
  read(kInterface, kAnimations);
}

void PortalLook::read(const QString& group, const QString& key, bool older) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
      QString::fromLatin1(kPortalSettings),
      older ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
  message << group << key;
  // The watcher is a child of this object and the connection has it as context, so the callback
  // cannot run after the object is gone.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, group, key, older](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *w;
            if (!reply.isError()) {
              apply(group, key, reply.value().variant());
              return;
            }
            const QString error = reply.error().name();
            // Falls back once for each setting: ReadOne unknown leads to Read, and if that is
            // unknown too, older is already true and the error is logged instead of being retried
            // forever.
            if (error == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod") && !older) {
              read(group, key, true);
            } else if (error != QStringLiteral("org.freedesktop.portal.Error.NotFound")) {
              // A desktop without the setting says nothing; anything else is worth a line.
              failed(error);
            }
          });
}

void PortalLook::settingChanged(const QString& group, const QString& key,
                                const QDBusVariant& value) {
  apply(group, key, value.variant());
}

void PortalLook::apply(const QString& group, const QString& key, const QVariant& value) {
  const QVariant v = unwrapped(value);
  // Starts from the current look so that one setting's change keeps the other's value. Other
  // settings arrive through the signal too and match neither branch.
  PlatformLook next = look_.value();
  // The type is compared exactly because a conversion that fails would give 0 or false, which
  // would pass for a real answer.
  if (group == kAppearance && key == kColorScheme && v.metaType() == QMetaType::fromType<uint>()) {
    next.dark = v.toUInt() == kPreferDark;
  } else if (group == kInterface && key == kAnimations &&
             v.metaType() == QMetaType::fromType<bool>()) {
    // The setting says that animations are on, the field that they are unwanted, hence the
    // negation.
    next.reduceMotion = !v.toBool();
  }
  look_.set(next);
}

void PortalLook::failed(const QString& why) {
  // One cause can fail the subscription and both reads; only the first failure is logged.
  if (failureLogged_) return;
  failureLogged_ = true;
  appLog(QStringLiteral("device"),
         QStringLiteral("the desktop's look is not known (%1): light, with motion").arg(why));
}

}  // namespace mirelvoss

#include "moc_portal_look.cpp"
