#pragma once
// The update offer of the local service for the update tests: the client trusts the service's
// certificate, the API host counts as production and the service's TLS port is the update host.
//
//   test::LocalService service;
//   test::TrustTestCertificate trust;            // for this test's QNetworkAccessManagers
//   test::offerUpdate(service, {.build = 5, .minimumBuild = 3});
//   test::configureUpdates(container, service, clock);   // platform "windows"

#include <QSslConfiguration>

#include "app/core/config/config.h"
#include "app/features/auth/sign_in.h"
#include "app/features/update/update_check.h"
#include "base/provider.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {

// While it lives, new requests trust the local service's certificate too.
class TrustTestCertificate {
 public:
  TrustTestCertificate() : saved_(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration trusting = saved_;
    trusting.addCaCertificate(testCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
  }
  ~TrustTestCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }

 private:
  QSslConfiguration saved_;
};

inline void offerUpdate(LocalService& service, localservice::UpdateOffer offer) {
  if (offer.installer.isEmpty()) offer.installer = QByteArray("MZ stand-in installer");
  service.service().downloads().set(std::move(offer));
}

// The configuration of a production run against the local service.
inline AppConfig productionConfig(LocalService& service) {
  AppConfig config = AppConfig::fromSettings(service.baseUrl().toString(), {});
  config.productionApiHost = service.baseUrl().host();
  config.updateHost = service.tlsBaseUrl().authority();
  return config;
}

inline void configureUpdates(ProviderContainer& container, LocalService& service, Clock& clock) {
  container.overrideWithValue(appConfigProvider, productionConfig(service));
  container.overrideWithValue(nowProvider, &clock);
  container.overrideWithValue(updatePlatformProvider, QStringLiteral("windows"));
}

}  // namespace mirelvoss::test
