// libsecret's headers come first: GLib names a struct member "signals", which Qt defines
// as a keyword.
#include <libsecret/secret.h>

#include "app/platform/secrets/secret_service_vault.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QCoro/QCoroThread>
#include <QThread>

#include "app/core/log/log.h"
#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

namespace {

constexpr char kLabel[] = "Mirelvoss secret store key";

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.mirelvoss.SecretStoreKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct AttributesFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesFree>;

Attributes keyAttributes() {
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("purpose"),
                      const_cast<char*>("secret-store-key"));
  return attributes;
}

// Blocking: the Secret Service with an open session, or null when none answers.
ServicePtr connectService() {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  return error ? nullptr : std::move(service);
}

enum class Lookup { Found, Missing, Unavailable };

// Blocking: the stored key's text.
Lookup lookupKey(QByteArray& out) {
  ServicePtr service = connectService();
  if (!service) return Lookup::Unavailable;
  GError* raw = nullptr;
  Attributes attributes = keyAttributes();
  GList* items = secret_service_search_sync(
      service.get(), schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return Lookup::Unavailable;
  if (!items) return Lookup::Missing;
  Lookup result = Lookup::Unavailable;
  auto* item = static_cast<SecretItem*>(items->data);
  if (!secret_item_get_locked(item)) {
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      out = QByteArray::fromBase64(QByteArray(bytes, static_cast<qsizetype>(length)));
      secret_value_unref(value);
      result = Lookup::Found;
    }
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

// Blocking: whether the key was stored.
bool storeKey(const QByteArray& key) {
  ServicePtr service = connectService();
  if (!service) return false;
  QByteArray text = key.toBase64();
  SecretValue* value = secret_value_new(text.constData(), text.size(), "text/plain");
  GError* raw = nullptr;
  Attributes attributes = keyAttributes();
  gboolean stored =
      secret_service_store_sync(service.get(), schema(), attributes.get(),
                                SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &raw);
  ErrorPtr error(raw);
  secret_value_unref(value);
  return stored && !error;
}

// Runs a blocking call on a thread of its own and waits for it without blocking the loop.
template <class T, class Call>
QCoro::Task<T> offThread(Call call) {
  std::optional<T> result;
  std::unique_ptr<QThread> thread(QThread::create([&result, call] { result = call(); }));
  thread->start();
  co_await qCoro(thread.get()).waitForFinished();
  co_return std::move(*result);
}

[[noreturn]] void unavailable() {
  appLog(logarea::kSecrets,
         QStringLiteral("the Secret Service did not give the key (locked or not answering)"));
  throw SecretKeyUnavailable(QStringLiteral("key"));
}

}  // namespace

QCoro::Task<bool> SecretServiceVault::answers() {
  co_return co_await offThread<bool>([] { return connectService() != nullptr; });
}

QCoro::Task<std::optional<QByteArray>> SecretServiceVault::fetch() {
  auto [lookup, key] = co_await offThread<std::pair<Lookup, QByteArray>>([] {
    QByteArray key;
    Lookup lookup = lookupKey(key);
    return std::make_pair(lookup, key);
  });
  if (lookup == Lookup::Unavailable) unavailable();
  if (lookup == Lookup::Missing) co_return std::nullopt;
  co_return key;
}

QCoro::Task<void> SecretServiceVault::keep(QByteArray key) {
  bool stored = co_await offThread<bool>([key] { return storeKey(key); });
  if (!stored) unavailable();
}

}  // namespace mirelvoss
