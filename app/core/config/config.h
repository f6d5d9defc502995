#pragma once
// The service's addresses, fixed when the application is built. There is no configuration
// file and no user setting for them.

#include <QString>
#include <QUrl>

#include "base/provider.h"

namespace mirelvoss {

// This build's version as users see it (the about page, the update card).
inline constexpr char kVersionText[] = "0.1.1";

struct AppConfig {
  // The HTTPS base; the interface's paths are absolute, so only scheme, host and port count.
  QUrl api;
  // The realtime WebSocket.
  QUrl realtime;
  // Updates are looked for only while the API base is on this host.
  QString productionApiHost{};
  // Host, and port when not 443, of the update manifest and installers (always HTTPS).
  QString updateHost{};
  // The name a downloaded installer's signature must carry.
  QString updatePublisher{};

  // From the build's settings.
  static AppConfig of();
  // From the two settings as given: both trimmed; an empty realtime setting is derived from
  // the API base. Throws std::invalid_argument for an address that does not parse. The update
  // settings are the build's.
  static AppConfig fromSettings(const QString& apiBase, const QString& realtime);
  // "wss" for an "https" base and "ws" otherwise, the same host, the port only when the base
  // names one, and the path "/ws".
  static QUrl realtimeFor(const QUrl& api);

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The one configuration of the process, AppConfig::of() on first read; never changes.
extern const Provider<AppConfig> appConfigProvider;

}  // namespace mirelvoss
