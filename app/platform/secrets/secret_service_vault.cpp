// libsecret's headers come first: GLib names a struct member "signals", which Qt defines
// as a keyword.
#include <libsecret/secret.h>

#include "app/platform/secrets/secret_service_vault.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QAbstractEventDispatcher>

#include "app/core/log/log.h"
#include "app/platform/secrets/secret_store.h"
#include "base/shared_future.h"

namespace mirelvoss {

namespace {

constexpr char kLabel[] = "Mirelvoss secret store key";

// The key is stored under the schema's name. It is searched without it: a keyring loaded locked
// from disk shows its items' attributes only hashed, without the name, and a search that named
// it would find nothing there until the keyring was unlocked.
template <SecretSchemaFlags kFlags>
const SecretSchema* schemaWith() {
  static const SecretSchema kSchema = {
      "app.mirelvoss.SecretStoreKey",
      kFlags,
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

const SecretSchema* schema() {
  return schemaWith<SECRET_SCHEMA_NONE>();
}

const SecretSchema* searchSchema() {
  return schemaWith<SECRET_SCHEMA_DONT_MATCH_NAME>();
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

using Service = std::shared_ptr<SecretService>;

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

// The Secret Service refused or failed a call; what() says why, for the log.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a call waits on: the vault's cancellable (cancelled when the vault goes), and, once the
// service is open, the bus it answers on, whose name owner is watched.
struct Watch {
  GCancellable* owner = nullptr;
  GDBusConnection* bus = nullptr;
  const char* name = nullptr;
  int boundMs = 0;
};

// One asynchronous libsecret call. GIO calls back once, on the loop of the thread that began
// the call, also when the call fails or is cancelled; the call object lives until then and owns
// what the callback touches, and the awaiters hold only the future. A call that gets no answer
// fails as a refused one: its service's name owner gone (libsecret may then never call back, as
// when the daemon ends during a prompt), or no answer within the bound. It is then cancelled,
// which dismisses a prompt still open; should libsecret never call back, the object stays.
template <class T>
class Call {
 public:
  // finish: the value of the finished call; it sets the GError when the call failed.
  using Finish = std::function<T(GObject*, GAsyncResult*, GError**)>;

  // begin(cancellable, ready, data) starts the libsecret call.
  template <class Begin>
  static SharedFuture<T> run(const Watch& watch, Begin begin, Finish finish) {
    auto* call = new Call(std::move(finish), watch);
    SharedFuture<T> future = call->done_.future();
    begin(call->cancellable_, &Call::ready, static_cast<gpointer>(call));
    return future;
  }

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  ~Call() {
    stopWatching();
    if (owner_) g_object_unref(owner_);
    g_object_unref(cancellable_);
  }

 private:
  Call(Finish finish, const Watch& watch)
      : finish_(std::move(finish)), cancellable_(g_cancellable_new()) {
    if (watch.owner) {
      owner_ = G_CANCELLABLE(g_object_ref(watch.owner));
      if (g_cancellable_is_cancelled(owner_)) g_cancellable_cancel(cancellable_);
      // A plain signal handler, not g_cancellable_connect(): the call may finish, and let
      // go of the handler, inside the cancellation.
      ownerCancelled_ = g_signal_connect(owner_, "cancelled", G_CALLBACK(&Call::cancelled), this);
    }
    if (watch.bus) {
      nameWatch_ =
          g_bus_watch_name_on_connection(watch.bus, watch.name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                         nullptr, &Call::vanished, this, nullptr);
    }
    if (watch.boundMs > 0) timer_ = g_timeout_add(guint(watch.boundMs), &Call::late, this);
  }

  static void ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    call->stopWatching();
    if (!call->finish_) return;  // given up already
    GError* raw = nullptr;
    try {
      T value = call->finish_(source, result, &raw);
      ErrorPtr error(raw);
      if (error) throw Refused(error->message);
      call->done_.complete(std::move(value));
    } catch (...) {
      call->done_.failWithCurrent();
    }
  }

  static void cancelled(GCancellable*, gpointer data) {
    g_cancellable_cancel(static_cast<Call*>(data)->cancellable_);
  }

  static void vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Call*>(data)->giveUp("the Secret Service went away");
  }

  static gboolean late(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->timer_ = 0;
    call->giveUp("the Secret Service did not answer in time");
    return G_SOURCE_REMOVE;
  }

  // Last: cancelling may call back at once, which ends this object.
  void giveUp(const char* why) {
    stopWatching();
    done_.fail(std::make_exception_ptr(Refused(why)));
    // What the result would have needed (the service, its bus) is let go now: libsecret may
    // never call back.
    finish_ = nullptr;
    g_cancellable_cancel(cancellable_);
  }

  void stopWatching() {
    if (nameWatch_ != 0) g_bus_unwatch_name(nameWatch_);
    nameWatch_ = 0;
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    if (ownerCancelled_ != 0) g_signal_handler_disconnect(owner_, ownerCancelled_);
    ownerCancelled_ = 0;
  }

  Finish finish_;
  Completer<T> done_;
  GCancellable* cancellable_;  // this call's own
  GCancellable* owner_ = nullptr;
  gulong ownerCancelled_ = 0;
  guint nameWatch_ = 0;
  guint timer_ = 0;
};

// A connection of its own to the Secret Service, with a session to carry secrets: a new one
// for each use, so that a service that went away and came back is met afresh.
SharedFuture<Service> openService(const Watch& watch) {
  return Call<Service>::run(
      watch,
      [](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                            ready, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        SecretService* service = secret_service_open_finish(result, error);
        return service ? Service(service, g_object_unref) : Service();
      });
}

// The watch of a call to an open service: the bus name it answers under.
Watch watching(const Service& service, Watch watch) {
  auto* proxy = G_DBUS_PROXY(service.get());
  watch.bus = g_dbus_proxy_get_connection(proxy);
  watch.name = g_dbus_proxy_get_name(proxy);
  return watch;
}

struct Lookup {
  enum State { Found, Missing, Locked } state = Missing;
  QByteArray key;
};

// The stored key, after the desktop asked to unlock its keyring when it was locked.
SharedFuture<Lookup> searchKey(const Service& service, const Watch& watch) {
  return Call<Lookup>::run(
      watching(service, watch),
      [service](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        Attributes attributes = keyAttributes();
        secret_service_search(
            service.get(), searchSchema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                           SECRET_SEARCH_LOAD_SECRETS),
            cancellable, ready, data);
      },
      [service](GObject*, GAsyncResult* result, GError** error) {
        Lookup lookup;
        GList* items = secret_service_search_finish(service.get(), result, error);
        for (GList* at = items; at != nullptr; at = at->next) {
          auto* item = static_cast<SecretItem*>(at->data);
          SecretValue* value =
              secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
          if (!value) {
            lookup.state = Lookup::Locked;
            continue;
          }
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          lookup = {Lookup::Found,
                    QByteArray::fromBase64(QByteArray(bytes, static_cast<qsizetype>(length)))};
          secret_value_unref(value);
          break;
        }
        g_list_free_full(items, g_object_unref);
        return lookup;
      });
}

// Stores the key in the default keyring; the desktop offers to make one when there is none.
SharedFuture<bool> storeKey(const Service& service, const QByteArray& key, const Watch& watch) {
  return Call<bool>::run(
      watching(service, watch),
      [service, key](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        const QByteArray text = key.toBase64();
        SecretValue* value = secret_value_new(text.constData(), text.size(), "text/plain");
        Attributes attributes = keyAttributes();
        secret_service_store(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                             kLabel, value, cancellable, ready, data);
        secret_value_unref(value);
      },
      [service](GObject*, GAsyncResult* result, GError** error) {
        return secret_service_store_finish(service.get(), result, error) != FALSE;
      });
}

// Whether GLib's loop runs on this thread, so that libsecret's callbacks come.
bool loopRunsGlib() {
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  return loop != nullptr && loop->inherits("QEventDispatcherGlib");
}

// what: "give" or "keep".
[[noreturn]] void unavailable(const char* what, const QString& why) {
  appLog(logarea::kSecrets, QStringLiteral("the Secret Service did not ") +
                                QString::fromLatin1(what) + QStringLiteral(" the key (") + why +
                                QStringLiteral(")"));
  throw SecretKeyUnavailable(QStringLiteral("key"));
}

}  // namespace

SecretServiceVault::SecretServiceVault(int answerBoundMs)
    : cancellable_(g_cancellable_new(), g_object_unref), answerBoundMs_(answerBoundMs) {}

SecretServiceVault::~SecretServiceVault() {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable_.get()));
}

QCoro::Task<bool> SecretServiceVault::answers() {
  if (!loopRunsGlib()) {
    appLog(logarea::kSecrets,
           QStringLiteral("the Secret Service is not used: this event loop is not GLib's"));
    co_return false;
  }
  QString failure;
  try {
    co_await openService(
        {.owner = static_cast<GCancellable*>(cancellable_.get()), .boundMs = answerBoundMs_});
  } catch (const Refused& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure.isEmpty()) co_return true;
  appLog(logarea::kSecrets,
         QStringLiteral("the Secret Service does not answer (") + failure + QStringLiteral(")"));
  co_return false;
}

QCoro::Task<std::optional<QByteArray>> SecretServiceVault::fetch() {
  // The frame's own reference: the calls after a wait must not outlive the object.
  const std::shared_ptr<void> owned = cancellable_;
  const Watch watch{.owner = static_cast<GCancellable*>(owned.get()), .boundMs = answerBoundMs_};
  Lookup lookup;
  QString failure;
  try {
    Service service = co_await openService(watch);
    lookup = co_await searchKey(service, watch);
  } catch (const Refused& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!failure.isEmpty()) unavailable("give", failure);
  if (lookup.state == Lookup::Locked)
    unavailable("give", QStringLiteral("its keyring stayed locked"));
  if (lookup.state == Lookup::Missing) co_return std::nullopt;
  co_return lookup.key;
}

QCoro::Task<void> SecretServiceVault::keep(QByteArray key) {
  const std::shared_ptr<void> owned = cancellable_;
  const Watch watch{.owner = static_cast<GCancellable*>(owned.get()), .boundMs = answerBoundMs_};
  bool stored = false;
  QString failure;
  try {
    Service service = co_await openService(watch);
    stored = co_await storeKey(service, key, watch);
  } catch (const Refused& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!failure.isEmpty()) unavailable("keep", failure);
  if (!stored) unavailable("keep", QStringLiteral("the keyring was not made or not unlocked"));
}

}  // namespace mirelvoss
