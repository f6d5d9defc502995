#pragma once
// The desktop's look on Linux, read from the XDG desktop portal's settings on the session
// bus: "color-scheme" of "org.freedesktop.appearance" (1 asks for dark) and
// "enable-animations" of "org.gnome.desktop.interface" (off asks for reduced motion). Both
// are read asynchronously at start and followed through the portal's change signal. Without
// a bus or a portal the look keeps its defaults.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include "app/platform/desktop_look.h"

namespace mirelvoss {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";

class PortalLook : public QObject {
  Q_OBJECT

 public:
  explicit PortalLook(QDBusConnection bus, QObject* parent = nullptr);

  const Notifier<PlatformLook>& look() const { return look_; }

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  // Older portals only know the two-level "Read".
  void read(const QString& group, const QString& key, bool older = false);
  void apply(const QString& group, const QString& key, const QVariant& value);
  void failed(const QString& why);

  QDBusConnection bus_;
  Notifier<PlatformLook> look_;
  bool failureLogged_ = false;
};

}  // namespace mirelvoss
