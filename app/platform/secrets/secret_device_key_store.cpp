/*
 * Keeps one device key as an entry of the secret store, under a fixed name.
 */
#include "app/platform/secrets/secret_device_key_store.h"

namespace mirelvoss {

namespace {

QString keyName() {
  return QString::fromLatin1(SecretDeviceKeyStore::kKey);
}

}  // namespace

QCoro::Task<void> SecretDeviceKeyStore::keep(QString key) {
  // Copied into the coroutine, so that the awaited call does not lean on this object's member
  // while suspended.
  auto store = store_;
  co_await store->write(keyName(), key);
}

QCoro::Task<bool> SecretDeviceKeyStore::held() {
  co_return (co_await heldKey()).has_value();
}

QCoro::Task<void> SecretDeviceKeyStore::forget() {
  auto store = store_;
  co_await store->remove(keyName());
}

QCoro::Task<std::optional<QString>> SecretDeviceKeyStore::heldKey() {
  auto store = store_;
  std::optional<QString> key = co_await store->read(keyName());
  // An empty text counts as no key, so held() is false for it too.
  if (!key || key->isEmpty()) co_return std::nullopt;
  co_return key;
}

}  // namespace mirelvoss
