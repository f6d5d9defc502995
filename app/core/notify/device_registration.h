#pragma once
// This installation as a device of the signed-in account: registered with the service for
// the session, build and push token it has now (a fingerprint of them is kept beside the
// device key, so a repeated call with nothing changed sends nothing), the device key used to
// fetch notification texts without the session cookie, and forgotten on leaving the account.
//
//   auto registration = container.read(deviceRegistrationProvider);
//   co_await registration->registerDevice();     // joins a registration already running
//   Notice notice = co_await registration->notice(NativeNotice{NativeNoticeMessage{c, m}});
//   co_await registration->forget();             // before the session is cleared
//
// Nothing here fails: registration failures are logged and tried again at the next trigger;
// a notice that cannot be had is NoticeUnknown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/notify/notice.h"
#include "app/gen/api.h"
#include "base/provider.h"
#include "base/shared_future.h"

namespace mirelvoss {

class Api;
class DeviceKeyStore;
class SecretStore;
class SessionStore;

class DeviceRegistration : public std::enable_shared_from_this<DeviceRegistration> {
 public:
  using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

  // The application's build number, as the update check compares it.
  static constexpr int kBuild = 2;
  // What the stored device key was issued for.
  static constexpr char kFingerprintKey[] = "native_device_for";

  DeviceRegistration(std::shared_ptr<Api> api, std::shared_ptr<SecretStore> store,
                     std::shared_ptr<DeviceKeyStore> keys, std::shared_ptr<SessionStore> sessions,
                     QString platform, int build = kBuild, TokenSource tokenSource = {});

  // Registers unless this installation already is for the current session, build and token.
  // Single flight: a call while one runs gets the running one. Never fails.
  SharedFuture<void> registerDevice();
  // The notice's text as the device; never fails.
  QCoro::Task<Notice> notice(NativeNotice request);
  // Tells the service in the background, then forgets the key and the fingerprint.
  QCoro::Task<void> forget();

  // Lower-case hex SHA-256 of the compact JSON ["v1", platform, build, token or "", cookie].
  static QString fingerprint(const QString& platform, int build,
                             const std::optional<QString>& token, const QString& cookie);

  QString toString() const { return QStringLiteral("DeviceRegistration(") + platform_ + ')'; }

 private:
  QCoro::Task<void> run();

  std::shared_ptr<Api> api_;
  std::shared_ptr<SecretStore> store_;
  std::shared_ptr<DeviceKeyStore> keys_;
  std::shared_ptr<SessionStore> sessions_;
  QString platform_;
  int build_;
  TokenSource tokenSource_;
  std::optional<SharedFuture<void>> pending_;
};

// Over the platform's device keys, the secret store, the HTTPS client and the session store;
// a desktop has no push token.
extern const Provider<std::shared_ptr<DeviceRegistration>> deviceRegistrationProvider;

}  // namespace mirelvoss
