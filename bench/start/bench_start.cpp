// The program's start with a signed-in store of 100 chats of 200 messages: the real program
// (the host, which loads the application library into the engine) against the local service,
// with a HOME and XDG_RUNTIME_DIR of its own, on an X server and a session bus of its own. Timed from the
// process's start to its window mapped (the X server's MapNotify) and to the chat list's first
// row drawn with its preview (the program's own debug line for it); then its resident memory
// and threads once it has settled (2 s later). Beside it, as the floor, an empty Qt 6 window
// to its first paint.
//
// A round starts the floor and the program five times each, taking turns; there are four
// rounds. Each round's counters are its medians; the aggregates give the rounds' median.
// The store is made through the local service: its messages, as the service shows them to the
// user, stored by the application's own store code, and the session the service opened for
// the user in the application's secret store. Two unmeasured starts first fetch the account
// and the list, as a signed-in user's earlier runs did.
//
// The program finds the service at the address it was built with: configure this build with
// -DMIRELVOSS_API_BASE=http://127.0.0.1:<free port>; the benchmark serves that port itself.
// Run it on quiet cores, e.g. `taskset -c 0-1 build/bench/bench/start/bench_start`; with
// TMPDIR=/dev/shm the other programs' disk writes stay out of the figures. --program=<path>,
// given once or more, starts those builds of the program instead (made with the same
// address), each in turn after every floor, so that a busy machine's drift hits them alike;
// the second one's counters end in "_2", and so on.
// MIRELVOSS_BENCH_LOG=<file> appends what each start wrote on standard error (with
// QT_MESSAGE_PATTERN="%{time process} %{message}" its lines carry their times).
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QStringList>
#include <QUrl>

#include "app/core/db/database.h"
#include "app/core/session/store/session_store.h"
#include "app/core/sync/sync_rows.h"
#include "app/gen/cache_safe.h"
#include "app/platform/secrets/linux_secret_store.h"
#include "bench/support/event_loop.h"
#include "localservice/chats.h"
#include "localservice/messages.h"
#include "localservice/service.h"

namespace mirelvoss {
namespace {

constexpr int kChats = 100;
constexpr int kPerChat = 200;
constexpr int kRunsPerRound = 5;
constexpr int kSettleMs = 2000;
constexpr int kStartLimitMs = 60'000;
constexpr char kProgramDrawn[] = "first chat row drawn with its preview";
constexpr char kFloorDrawn[] = "empty window painted";

// The programs started, each in turn within every run: this build's, or those --program names.
QStringList programs;

// Runs the loop until done() holds or the time is up; whether it held.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer look;
  look.start(5);
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Starts a helper server and returns the first line it prints (its display, its address).
QByteArray startForFirstLine(QProcess& process, const QString& program,
                             const QStringList& arguments) {
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  QByteArray line;
  if (!waitUntil(
          [&] {
            line += process.readAllStandardOutput();
            return line.contains('\n') || process.state() == QProcess::NotRunning;
          },
          20'000) ||
      !line.contains('\n')) {
    throw std::runtime_error(program.toStdString() + " did not start");
  }
  return line.trimmed();
}

// Whether the program was built for a service on this machine that the benchmark can serve.
bool programTalksToThisMachine() {
  const QUrl api(QStringLiteral(MIRELVOSS_PROGRAM_API_BASE));
  return api.scheme() == QLatin1String("http") && api.host() == QLatin1String("127.0.0.1") &&
         api.port() > 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A field of /proc/<pid>/status ("VmRSS:", "Threads:"); -1 when it cannot be read.
long statusField(qint64 pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

struct Start {
  double mappedMs = -1;
  double drawnMs = -1;
  double rssMiB = -1;
  double threads = -1;
};

// The X server, the service, the folders and the store of the runs.
class World {
 public:
  World() {
    const QUrl api(QStringLiteral(MIRELVOSS_PROGRAM_API_BASE));
    home_ = root_.filePath(QStringLiteral("home"));
    runtime_ = root_.filePath(QStringLiteral("run"));
    QDir().mkpath(home_);
    QDir().mkpath(runtime_);
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    startX();
    startBus();
    startService(static_cast<quint16>(api.port()));
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("HOME"), home_);
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "WAYLAND_DISPLAY"}) {
      environment_.remove(QString::fromLatin1(name));
    }
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_);
    environment_.insert(QStringLiteral("DISPLAY"), display_);
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    seedStore();
    // Two starts as a signed-in user's earlier runs: the account and the list are fetched
    // and kept; the page cache is warm.
    for (int i = 0; i < 2; ++i) {
      for (const QString& program : programs) start(program, kProgramDrawn, true);
    }
    start(QStringLiteral(MIRELVOSS_EMPTY_WINDOW), kFloorDrawn, true);
  }

  ~World() {
    service_.reset();
    if (x_) xcb_disconnect(x_);
    for (QProcess* server : {&xvfb_, &busDaemon_}) {
      server->terminate();
      server->waitForFinished(5000);
    }
  }

  // One start of the program: until its first drawing's line, then settled; ended with SIGTERM.
  Start start(const QString& program, const char* drawnLine, bool settle) {
    Start result;
    pollX(nullptr);
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.setStandardOutputFile(QProcess::nullDevice());
    QByteArray errors;
    QElapsedTimer clock;
    auto sinceStart = [&clock] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
      errors += process.readAllStandardError();
      if (result.drawnMs < 0 && errors.contains(drawnLine)) result.drawnMs = sinceStart();
    });
    QSocketNotifier xEvents(xcb_get_file_descriptor(x_), QSocketNotifier::Read);
    QObject::connect(&xEvents, &QSocketNotifier::activated, [&] {
      pollX([&] {
        if (result.mappedMs < 0) result.mappedMs = sinceStart();
      });
    });
    clock.start();
    process.start(program, {});
    const bool drawn = waitUntil(
        [&] {
          pollX([&] {
            if (result.mappedMs < 0) result.mappedMs = sinceStart();
          });
          return (result.mappedMs >= 0 && result.drawnMs >= 0) ||
                 process.state() == QProcess::NotRunning;
        },
        kStartLimitMs);
    if (!drawn || result.drawnMs < 0) {
      process.kill();
      process.waitForFinished(5000);
      throw std::runtime_error(program.toStdString() + " did not draw in time:\n" +
                               errors.toStdString());
    }
    if (settle) {
      bench::spinFor(kSettleMs);
      result.rssMiB = static_cast<double>(statusField(process.processId(), "VmRSS:")) / 1024.0;
      result.threads = static_cast<double>(statusField(process.processId(), "Threads:"));
    }
    if (const QString log = qEnvironmentVariable("MIRELVOSS_BENCH_LOG"); !log.isEmpty()) {
      QFile file(log);
      if (file.open(QIODevice::Append)) file.write(errors + process.readAllStandardError());
    }
    process.terminate();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10'000)) {
      process.kill();
      process.waitForFinished(5000);
    }
    return result;
  }

 private:
  void startX() {
    const QByteArray number = startForFirstLine(
        xvfb_, QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("1600x900x24"), QStringLiteral("-nolisten"),
         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    x_ = xcb_connect(display_.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(x_)) throw std::runtime_error("no connection to Xvfb");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x_);
  }

  // A session bus of the runs' own, as a desktop has (without one, each start would launch
  // one for the display). It starts no services on demand: the store's key was written
  // without a Secret Service, and one started for the program would not hold it.
  void startBus() {
    const QString config = root_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("no bus configuration");
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(runtime_)
                   .toUtf8());
    file.close();
    bus_ = QString::fromLatin1(startForFirstLine(
        busDaemon_, QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1")}));
  }

  // Reads what the X server sent; calls onMapped for a top-level window mapped (there is no
  // window manager, so the program's own window is a child of the root).
  void pollX(const std::function<void()>& onMapped) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (!map->override_redirect && onMapped) onMapped();
      }
      free(event);
    }
  }

  void startService(quint16 port) {
    localservice::ServiceOptions options;
    options.port = port;
    service_ = std::make_unique<localservice::Service>(options);
    QString error;
    if (!service_->start(&error)) {
      throw std::runtime_error("the local service did not start on port " +
                               std::to_string(port) + ": " + error.toStdString());
    }
  }

  // The service's chats and messages, and the program's store and session over them.
  void seedStore() {
    localservice::Service& service = *service_;
    me_ = service.createAccount(
        {.email = "me@bench.test", .username = "me", .displayName = "Me"});
    struct Chat {
      std::string id;
      std::vector<std::string> messages;
    };
    std::vector<Chat> chats;
    for (int c = 0; c < kChats; ++c) {
      const std::string other = service.createAccount(
          {.email = "friend" + std::to_string(c) + "@bench.test",
           .username = "friend" + std::to_string(c),
           .displayName = "Friend " + std::to_string(c)});
      Chat chat{service.chats().open(me_, other), {}};
      for (int m = 0; m < kPerChat; ++m) {
        const std::string& sender = m % 2 ? other : me_;
        const std::string body = "Message " + std::to_string(m) + " of chat " +
                                 std::to_string(c) +
                                 ": shall we meet at the market tomorrow after ten?";
        if (std::optional<std::string> id = service.messages().post(sender, chat.id, body)) {
          chat.messages.push_back(*id);
        }
      }
      chats.push_back(std::move(chat));
    }

    // The folders QStandardPaths gives the program "Mirelvoss" under this HOME.
    const QString data = QDir(home_).filePath(QStringLiteral(".local/share/Mirelvoss"));
    const QString config = QDir(home_).filePath(QStringLiteral(".config/Mirelvoss"));
    QDir().mkpath(data);
    auto database = AppDatabase::app(data);
    std::vector<syncrows::MessageToStore> rows;
    std::vector<std::pair<std::string, std::int64_t>> revs;
    for (const Chat& chat : chats) {
      std::int64_t rev = 0;
      for (const std::string& id : chat.messages) {
        rows.push_back(
            syncrows::messageToStore(cacheSafe(service.messages().viewOf(id, me_)), std::nullopt));
        rev = std::max(rev, rows.back().rev);
      }
      revs.emplace_back(chat.id, rev);
    }
    auto fill = [&rows, &revs](SqlConnection& c) {
      for (const auto& row : rows) syncrows::storeMessage(c, row, false, false);
      for (const auto& [chat, rev] : revs) {
        c.execute("INSERT INTO cursors (chat_id, rev) VALUES (?1, ?2)", {chat, rev});
      }
    };
    bench::wait(database->batch(SqlTables("messages", "cursors"), fill));
    bench::wait(database->close());

    auto session = SessionStore::create(newLinuxSecretStore(data, config));
    const QString cookie = QString::fromStdString(service.accounts().openSession(me_));
    bench::wait(session->saveCookie(cookie, QDateTime::currentDateTimeUtc().addDays(30)));
  }

  QTemporaryDir root_;
  QString home_;
  QString runtime_;
  QString display_;
  QProcess xvfb_;
  QProcess busDaemon_;
  QString bus_;
  xcb_connection_t* x_ = nullptr;
  std::unique_ptr<localservice::Service> service_;
  QProcessEnvironment environment_;
  std::string me_;
};

World* world = nullptr;

// The medians of one program's runs in a round.
struct Figures {
  std::vector<double> mapped, drawn, ratio, rss, threads;
};

void programStart(benchmark::State& state) {
  std::vector<Figures> figures(static_cast<std::size_t>(programs.size()));
  std::vector<double> floor, floorRss;
  for (auto _ : state) {
    for (int run = 0; run < kRunsPerRound; ++run) {
      const Start empty = world->start(QStringLiteral(MIRELVOSS_EMPTY_WINDOW), kFloorDrawn, true);
      floor.push_back(empty.drawnMs);
      floorRss.push_back(empty.rssMiB);
      for (std::size_t p = 0; p < figures.size(); ++p) {
        const Start full = world->start(programs[qsizetype(p)], kProgramDrawn, true);
        figures[p].mapped.push_back(full.mappedMs);
        figures[p].drawn.push_back(full.drawnMs);
        figures[p].ratio.push_back(full.drawnMs / empty.drawnMs);
        figures[p].rss.push_back(full.rssMiB);
        figures[p].threads.push_back(full.threads);
      }
    }
    state.SetIterationTime(median(figures[0].drawn) / 1000.0);
  }
  state.counters["floor_ms"] = median(floor);
  state.counters["floor_rss_mib"] = median(floorRss);
  for (std::size_t p = 0; p < figures.size(); ++p) {
    // The first program's counters carry plain names; a compared one's end in its place.
    const std::string suffix = p == 0 ? std::string() : "_" + std::to_string(p + 1);
    state.counters["window_mapped_ms" + suffix] = median(figures[p].mapped);
    state.counters["list_drawn_ms" + suffix] = median(figures[p].drawn);
    state.counters["ratio_to_floor" + suffix] = median(figures[p].ratio);
    state.counters["rss_mib" + suffix] = median(figures[p].rss);
    state.counters["threads" + suffix] = median(figures[p].threads);
  }
}
BENCHMARK(programStart)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  // The bench's own secret store writes without the desktop's Secret Service, as the program
  // started here finds none on its bus.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString programFlag = QStringLiteral("--program=");
  for (int i = 1; i < argc;) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    if (!argument.startsWith(programFlag)) {
      ++i;
      continue;
    }
    mirelvoss::programs.push_back(argument.mid(programFlag.size()));
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
  }
  if (mirelvoss::programs.isEmpty()) {
    mirelvoss::programs.push_back(QStringLiteral(MIRELVOSS_PROGRAM));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!mirelvoss::programTalksToThisMachine()) {
    std::fprintf(stderr,
                 "bench_start: skipped: the program talks to %s; configure this build with "
                 "-DMIRELVOSS_API_BASE=http://127.0.0.1:<free port>\n",
                 MIRELVOSS_PROGRAM_API_BASE);
    return 0;
  }
  try {
    auto world = std::make_unique<mirelvoss::World>();
    mirelvoss::world = world.get();
    benchmark::RunSpecifiedBenchmarks();
    mirelvoss::world = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_start: %s\n", error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
