/*
 * Builds the configuration from constants compiled into the application. The provider calls of(),
 * which feeds the two address settings to fromSettings(); the remaining settings are copied there
 * unchecked apart from trimming.
 */
#include "app/core/config/config.h"

#include <stdexcept>

#include "build_settings.h"

namespace mirelvoss {

namespace {

QUrl parseAddress(const QString& text, const char* setting) {
  QUrl url(text, QUrl::StrictMode);
  // Strict mode rejects malformed text instead of repairing it. A bare host name still parses, but
  // as a relative URL without a scheme, so it is refused here.
  if (!url.isValid() || url.isRelative()) {
    throw std::invalid_argument(std::string(setting) + " is not an address: " + text.toStdString());
  }
  return url;
}

}  // namespace

const Provider<AppConfig> appConfigProvider("appConfig", [](Ref) { return AppConfig::of(); });

AppConfig AppConfig::of() {
  return fromSettings(QString::fromUtf8(build::kApiBase), QString::fromUtf8(build::kRealtime));
}

AppConfig AppConfig::fromSettings(const QString& apiBase, const QString& realtime) {
  AppConfig config;
  config.api = parseAddress(apiBase.trimmed(), "the API base address");
  QString realtimeText = realtime.trimmed();
  config.realtime = realtimeText.isEmpty() ? realtimeFor(config.api)
                                           : parseAddress(realtimeText, "the realtime address");
  config.productionApiHost = QString::fromUtf8(build::kProductionApiHost).trimmed();
  config.updateHost = QString::fromUtf8(build::kUpdateHost).trimmed();
  config.updatePublisher = QString::fromUtf8(build::kUpdatePublisher).trimmed();
  return config;
}

QUrl AppConfig::realtimeFor(const QUrl& api) {
  QUrl url;
  url.setScheme(api.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                       : QStringLiteral("ws"));
  url.setHost(api.host());
  // port() is -1 when the base names none, and setting -1 leaves the port out; a base on 8443
  // gives a realtime address on 8443.
  url.setPort(api.port());
  url.setPath(QStringLiteral("/ws"));
  return url;
}

}  // namespace mirelvoss
