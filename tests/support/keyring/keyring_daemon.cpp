// GIO's headers come first: GLib names struct members "signals", which Qt defines as a keyword.
#include <gio/gio.h>

#include "tests/support/keyring/keyring_daemon.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QTest>

#include "tests/support/private_bus.h"

namespace mirelvoss::test {

namespace {

constexpr char kPrompter[] = "org.gnome.keyring.SystemPrompter";

QString makeFolder(const QString& path) {
  QDir().mkpath(path);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The bus's configuration: a session bus whose only service started on demand is gcr's
// prompter; the Secret Service is the daemon the test starts, and nothing else.
QString writeBusConfig(const QString& root) {
  const QString services = makeFolder(root + "/services");
  QFile::copy(QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(kPrompter),
              services + QStringLiteral("/%1.service").arg(kPrompter));
  const QString path = root + "/bus.conf";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(QStringLiteral(
                 R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                 .arg(makeFolder(root + "/sockets"), services)
                 .toUtf8());
  return path;
}

// xdotool's output, trimmed; empty when it failed.
QString xdotool(const QStringList& arguments) {
  QProcess run;
  run.start(QStringLiteral("xdotool"), arguments);
  if (!run.waitForFinished(10'000) || run.exitCode() != 0) return {};
  return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

GVariant* callBus(GDBusConnection* connection, const char* destination, const char* path,
                  const char* interface, const char* method, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, destination, path, interface, method, arguments,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &error);
  if (error) g_error_free(error);
  return reply;
}

// The process id of a name's owner on the bus, or 0.
guint32 ownerPid(GDBusConnection* connection, const char* name) {
  GVariant* reply =
      callBus(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetConnectionUnixProcessID", g_variant_new("(s)", name));
  guint32 pid = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return pid;
}

// The environment of the daemon and of the prompter its bus starts: a home of the test's, so
// that nothing of this user's own (a keyring, settings) is read or written.
QProcessEnvironment privateHome(const QString& root) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", makeFolder(root + "/home"));
  environment.insert("XDG_DATA_HOME", makeFolder(root + "/data"));
  environment.insert("XDG_CONFIG_HOME", makeFolder(root + "/config"));
  environment.insert("XDG_CACHE_HOME", makeFolder(root + "/cache"));
  environment.insert("XDG_RUNTIME_DIR", makeFolder(root + "/run"));
  return environment;
}

// The bus of this program's keyring tests, one for the whole program: libsecret holds on to its
// connection when a daemon ends during a prompt (it never finishes that prompt), and the next
// test gets that connection again, which must still reach a bus. Ended with the application.
PrivateBus& sharedBus() {
  static QTemporaryDir* root = nullptr;
  static PrivateBus* bus = nullptr;
  if (!bus) {
    root = new QTemporaryDir;
    bus = new PrivateBus(writeBusConfig(root->path()), privateHome(root->path()));
    qAddPostRoutine([] {
      delete bus;
      bus = nullptr;
      delete root;
      root = nullptr;
    });
  }
  return *bus;
}

}  // namespace

KeyringDaemon::KeyringDaemon() : bus_(&sharedBus()) {
  hadAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
  oldAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
  // This process's connection to the bus, held so that the bus ending with the test does
  // not end the process as well (GIO's default for the session bus).
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  connection_ = connection;
}

KeyringDaemon::~KeyringDaemon() {
  auto* connection = static_cast<GDBusConnection*>(connection_);
  if (connection) quitPrompter();
  kill();
  if (connection) g_object_unref(connection);
  if (hadAddress_) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_);
  } else {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

bool KeyringDaemon::start(const QByteArray& loginPassword) {
  if (!bus_->ok() || !connection_) return false;
  QProcessEnvironment environment = privateHome(root_.path());
  environment.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  daemon_.setProcessEnvironment(environment);
  QStringList arguments{"--foreground", "--components=secrets",
                        "--control-directory=" + makeFolder(root_.path() + "/control")};
  if (!loginPassword.isEmpty()) arguments << "--unlock";
  daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  daemon_.start(QStringLiteral("gnome-keyring-daemon"), arguments);
  if (!daemon_.waitForStarted(10'000)) return false;
  if (!loginPassword.isEmpty()) daemon_.write(loginPassword);
  daemon_.closeWriteChannel();
  auto* connection = static_cast<GDBusConnection*>(connection_);
  return QTest::qWaitFor([&] { return ownerPid(connection, "org.freedesktop.secrets") != 0; },
                         10'000);
}

void KeyringDaemon::kill() {
  if (daemon_.state() == QProcess::NotRunning) return;
  daemon_.kill();
  daemon_.waitForFinished(5'000);
}

bool KeyringDaemon::lock() {
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", "/org/freedesktop/secrets/aliases/default");
  GVariant* reply = callBus(static_cast<GDBusConnection*>(connection_), "org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                            g_variant_new("(ao)", &paths));
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool KeyringDaemon::quitPrompter() {
  auto* connection = static_cast<GDBusConnection*>(connection_);
  const guint32 prompter = ownerPid(connection, kPrompter);
  if (prompter == 0) return true;
  ::kill(pid_t(prompter), SIGTERM);
  return QTest::qWaitFor([&] { return ownerPid(connection, kPrompter) == 0; }, 10'000);
}

KeyringDaemon::Prompt KeyringDaemon::shownPrompt() {
  // The visible window of this bus's prompter (it has a hidden one too), not another test's.
  const guint32 pid = ownerPid(static_cast<GDBusConnection*>(connection_), kPrompter);
  if (pid == 0) return {};
  const QStringList windows =
      xdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--class", "gcr-prompter"})
          .split('\n', Qt::SkipEmptyParts);
  return windows.isEmpty() ? Prompt{} : Prompt{pid, windows.last()};
}

KeyringDaemon::Prompt KeyringDaemon::nextPrompt(int timeoutMs) {
  Prompt prompt;
  const bool shown = QTest::qWaitFor(
      [&] {
        prompt = shownPrompt();
        return prompt.shown() && prompt != last_;
      },
      timeoutMs);
  return shown ? prompt : Prompt{};
}

bool KeyringDaemon::waitForPrompt(int timeoutMs) {
  return nextPrompt(timeoutMs).shown();
}

bool KeyringDaemon::answer(const QList<QStringList>& steps) {
  const Prompt prompt = nextPrompt(20'000);
  if (!prompt.shown()) return false;
  last_ = prompt;
  ++prompts_;
  xdotool({"windowfocus", "--sync", prompt.window});
  for (const QStringList& step : steps) xdotool(step);
  // Gone once it took the answer.
  return QTest::qWaitFor([&] { return shownPrompt() != prompt; }, 10'000);
}

bool KeyringDaemon::choosePassword(const QString& password) {
  return answer({{"type", "--delay", "20", password},
                 {"key", "Tab"},
                 {"type", "--delay", "20", password},
                 {"key", "Return"}});
}

bool KeyringDaemon::unlock(const QString& password) {
  return answer({{"type", "--delay", "20", password}, {"key", "Return"}});
}

bool KeyringDaemon::dismiss() {
  return answer({{"key", "Escape"}});
}

}  // namespace mirelvoss::test
