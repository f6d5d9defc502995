/*
 * Obtains a device key from the service with a POST and keeps it, together with a hash of what it
 * was issued for. run() does the work: it compares the hash, asks the service when the hash or the
 * key is missing or different, and stores the answer; registerDevice() lets callers share one run.
 * notice() spends the key, and a 401 there drops the hash and starts another run. forget() clears
 * both halves. The session store's generation ties an answer to the session that asked for it.
 */
#include "app/core/notify/device_registration.h"

#include <QCryptographicHash>

#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "app/gen/json_text.h"
#include "app/platform/app_platform.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// Unexpected errors go to the log by type name alone, without their message.
QString typeOf(const std::exception_ptr& error) {
  return QString::fromStdString(errorTypeName(error));
}

}  // namespace

DeviceRegistration::DeviceRegistration(std::shared_ptr<Api> api, std::shared_ptr<SecretStore> store,
                                       std::shared_ptr<DeviceKeyStore> keys,
                                       std::shared_ptr<SessionStore> sessions, QString platform,
                                       int build, TokenSource tokenSource)
    : api_(std::move(api)),
      store_(std::move(store)),
      keys_(std::move(keys)),
      sessions_(std::move(sessions)),
      platform_(std::move(platform)),
      build_(build),
      tokenSource_(std::move(tokenSource)) {}

// Encoding the parts as a JSON array keeps their borders: token "ab" with cookie "c" hashes
// differently from token "a" with cookie "bc", which plain joining would confuse. No token and an
// empty token give the same hash.
QString DeviceRegistration::fingerprint(const QString& platform, int build,
                                        const std::optional<QString>& token,
                                        const QString& cookie) {
  const Json parts = Json::array({"v1", platform.toStdString(), build,
                                  token.value_or(QString()).toStdString(), cookie.toStdString()});
  const std::string text = encodeJson(parts);
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                               QCryptographicHash::Sha256)
          .toHex());
}

SharedFuture<void> DeviceRegistration::registerDevice() {
  // A finished run counts as none, whatever its outcome.
  if (pending_ && !pending_->isFinished()) return *pending_;
  // The future stays in pending_ after it ends; the check above is what lets the next call start a
  // new run.
  pending_ = share(run());
  return *pending_;
}

QCoro::Task<void> DeviceRegistration::run() {
  // Holds the object through the awaits below, even if the caller lets go of it meanwhile.
  auto self = shared_from_this();
  try {
    const std::optional<QString> cookie = co_await sessions_->cookie();
    if (!cookie) co_return;  // signed out or expired
    // Taken before the token and network waits, then compared after the answer: if the session
    // changed in between, neither the key nor the hash is stored.
    const std::int64_t generation = sessions_->storeGeneration();
    std::optional<QString> token;
    if (tokenSource_) token = co_await tokenSource_();
    // An empty token counts as none, so the request carries no fcmToken field value and the log
    // does not mention a token.
    if (token && token->isEmpty()) token.reset();
    const QString print = fingerprint(platform_, build_, token, *cookie);
    const QString fingerprintKey = QString::fromLatin1(kFingerprintKey);
    const std::optional<QString> stored = co_await store_->read(fingerprintKey);
    // A matching hash is not enough, since the key itself may be gone from the key store; then the
    // registration goes ahead. With no stored hash the comparison is false.
    if (stored == print) {
      const bool held = co_await keys_->held();
      if (held) co_return;
    }

    NativeDeviceInput input;
    input.platform = platform_.toStdString();
    if (token) input.fcmToken = token->toStdString();
    const QString method = QStringLiteral("POST");
    const QString path = QStringLiteral("/api/native/device");
    Json body = input.toJson();
    Reader<NativeDeviceResponse> reader = readRecord<NativeDeviceResponse>;
    const NativeDeviceResponse answer =
        co_await api_->send<NativeDeviceResponse>(method, path, std::move(body), reader);
    // An answer for a session that has since gone belongs to nobody.
    if (sessions_->storeGeneration() != generation) co_return;
    const QString key = QString::fromStdString(answer.deviceKey);
    // The key goes in before the hash. If keeping it throws, the hash stays unwritten and the next
    // call registers again; the other way round, a new hash could stand beside an older key and
    // run() would take it as current.
    co_await keys_->keep(key);
    co_await store_->write(fingerprintKey, print);
    appLog(logarea::kDevice, QStringLiteral("registered (%1, build %2%3)")
                                 .arg(platform_)
                                 .arg(build_)
                                 .arg(token ? QStringLiteral(", with a token") : QString()));
  } catch (const ApiException& e) {
    appLog(logarea::kDevice, QStringLiteral("not registered (%1)").arg(e.error()));
  } catch (...) {
    appLog(logarea::kDevice,
           QStringLiteral("not registered (%1)").arg(typeOf(std::current_exception())));
  }
}

// Asks with the device key through withKey; an empty result becomes NoticeUnknown. The request is
// taken by value because the coroutine goes on using it after the caller's expression has ended.
QCoro::Task<Notice> DeviceRegistration::notice(NativeNotice request) {
  auto self = shared_from_this();
  std::optional<int> refusedStatus;
  QString refusedError;
  try {
    std::function<QCoro::Task<NativeNoticeResponse>(QString)> ask =
        [api = api_, request](QString key) { return api->postAsDevice(request, std::move(key)); };
    std::optional<NativeNoticeResponse> reply =
        co_await keys_->withKey<NativeNoticeResponse>(std::move(ask));
    if (!reply) co_return NoticeUnknown{};
    co_return NoticeText{std::move(*reply)};
  } catch (const ApiException& e) {
    // C++ allows no co_await inside a catch handler, so the refusal is copied out here and dealt
    // with below.
    refusedStatus = e.status();
    refusedError = e.error();
  } catch (...) {
    appLog(logarea::kDevice,
           QStringLiteral("no notice text (%1)").arg(typeOf(std::current_exception())));
    co_return NoticeUnknown{};
  }
  // The other paths have returned by now, so refusedStatus is set. Both parts must match: a 404
  // with another error text ends as NoticeUnknown.
  if (*refusedStatus == 404 && refusedError == QLatin1String("gone")) co_return NoticeGone{};
  if (*refusedStatus == 401) {
    // The service no longer knows the key: without the fingerprint the next registration
    // asks for a new one even though the old key is still held.
    try {
      const QString fingerprintKey = QString::fromLatin1(kFingerprintKey);
      co_await store_->remove(fingerprintKey);
    } catch (...) {
    }
    // Not awaited: this notice returns NoticeUnknown at once, and a new key serves later ones.
    registerDevice();
  }
  co_return NoticeUnknown{};
}

QCoro::Task<void> DeviceRegistration::forget() {
  auto self = shared_from_this();
  // The client is passed as a parameter, not captured: the lambda object is a temporary that ends
  // with this statement, while parameters live in the coroutine's own frame until the request is
  // over.
  detached(
      [](std::shared_ptr<Api> api) -> QCoro::Task<void> {
        try {
          const QString method = QStringLiteral("DELETE");
          const QString path = QStringLiteral("/api/native/device");
          Reader<Json> reader = readAny;
          co_await api->send<Json>(method, path, std::nullopt, reader);
        } catch (const ApiException& e) {
          appLog(logarea::kDevice,
                 QStringLiteral("the server was not told of the sign-out (%1)").arg(e.error()));
        } catch (...) {
          appLog(logarea::kDevice, QStringLiteral("the server was not told of the sign-out (%1)")
                                       .arg(typeOf(std::current_exception())));
        }
      }(api_),
      {});
  // Does not wait for the DELETE, so a slow or unreachable server holds nothing up. Should
  // removing the hash fail after the key is gone, run() still registers again, because it also
  // asks whether a key is held.
  try {
    co_await keys_->forget();
    const QString fingerprintKey = QString::fromLatin1(kFingerprintKey);
    co_await store_->remove(fingerprintKey);
  } catch (...) {
    appLog(logarea::kDevice, QStringLiteral("the device key could not be forgotten (%1)")
                                 .arg(typeOf(std::current_exception())));
  }
}

const Provider<std::shared_ptr<DeviceRegistration>> deviceRegistrationProvider(
    "deviceRegistration", [](Ref ref) {
      AppPlatform& platform = AppPlatform::current();
      std::shared_ptr<SecretStore> store = ref.watch(secretStoreProvider);
      // Build and token source keep their defaults, so run() sends kBuild and no token. The device
      // keys and the hash share one secret store.
      return std::make_shared<DeviceRegistration>(
          ref.watch(apiProvider), store, platform.deviceKeys(store),
          ref.watch(sessionStoreProvider), platform.platformName());
    });

}  // namespace mirelvoss
