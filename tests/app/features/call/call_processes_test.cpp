// Calls between two programs as two processes, as two people have them: each program is its own
// process with its own HOME and runtime folder, signed in to one local service, on the X
// display with the real tone players, call screens and WebRTC rooms, and with a speaker and a
// microphone of its own on the test sound server. Each microphone hears a pulsed tone of its
// own (880 Hz for ana, 1,320 Hz for ben) and each speaker is listened to for the other's.
//
// A program is this test program again, running the one disabled test below: the application
// built as the host builds it, driven through its widgets by lines on its input ("click
// <name>"), saying on its output what the person sees ("mv:<what>=<value>" when it changes).
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "app/app.h"
#include "app/core/call/call_providers.h"
#include "app/core/call/webrtc/media_warm_up.h"
#include "app/core/call/webrtc/webrtc_call_room.h"
#include "app/core/i18n/t.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/center_line.h"
#include "app/features/gate/router.h"
#include "app/features/shell/routes.h"
#include "localservice/calls.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss::call_processes_test {
namespace {

// What a program is started with.
constexpr char kApiVar[] = "MIRELVOSS_TEST_API";
constexpr char kCookieVar[] = "MIRELVOSS_TEST_COOKIE";
constexpr char kChatVar[] = "MIRELVOSS_TEST_CHAT";
constexpr char kLeftVar[] = "MIRELVOSS_TEST_LEFT";

constexpr int kStartMs = 60'000;
constexpr int kMediaMs = 20'000;
constexpr double kHeard = 0.1;
// Apart from each other and from the call tones (the ring and the ring-back sound 440 and
// 480 Hz, and may still be playing out as the call turns active).
constexpr int kAnaHz = 880;
constexpr int kBenHz = 1'320;

// ---- one person's program ----

// The call's status as last painted: what the person sees. A label's text can change before it
// is drawn, or be drawn just before the program is stopped; so a new status is told as it is
// painted, before anything else can run, not when it is next looked at.
class PaintedStatus : public QObject {
 public:
  std::string text;
  std::function<void()> changed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("call-status")) {
      auto* label = qobject_cast<QLabel*>(watched);
      if (label && label->text().toStdString() != text) {
        text = label->text().toStdString();
        if (changed) changed();
      }
    }
    return false;
  }
};

// What the person sees, by the names the program says it under.
std::map<std::string, std::string> seen(QWidget& root, Router& router, const CallView& call,
                                        const PaintedStatus& painted) {
  QStringList lines;
  for (CenterLine* line : root.findChildren<CenterLine*>()) {
    if (line->icon() != nullptr && line->isVisible()) lines << line->text()->text();
  }
  auto* status = test::shown<QLabel>(&root, "call-status");
  return {{"location", router.location().toString().toStdString()},
          {"phase", nameOf(call.phase).toStdString()},
          {"status", status ? painted.text : std::string()},
          {"lines", lines.join(QStringLiteral(" | ")).toStdString()}};
}

// Not a test of its own: one person's program, run in its own process by the tests below. It
// runs until its input ends.
TEST(OnePersonsProgram, DISABLED_RunsUntilItsInputEnds) {
  setAppTexts(Texts::load());
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->values[SessionStore::kCookieKey] = qEnvironmentVariable(kCookieVar);
  test::AppRun run(QUrl(qEnvironmentVariable(kApiVar)), secrets, SystemClock::instance());
  ProviderContainer& c = run.container;
  // The rooms the host's application makes, with ICE kept to this machine.
  WebRtcMedia media;
  media.iceAddresses = {"127.0.0.1"};
  useWebRtcRooms(c, media);
  MirelvossApp root(c);
  root.resize(900, 720);
  // The two programs share one screen: neither window may hide the other whole, or its windows
  // are not exposed and paint nothing.
  root.move(qEnvironmentVariableIntValue(kLeftVar), 0);
  root.show();
  warmUpMediaAfterShow(&root);
  Router& router = *c.read(routerProvider);
  ASSERT_TRUE(test::waitForLocation(router, "/home", kStartMs));
  router.go(AppRoutes::chat(qEnvironmentVariable(kChatVar)));

  PaintedStatus painted;
  qApp->installEventFilter(&painted);
  std::map<std::string, std::string> said;
  std::map<std::string, QElapsedTimer> clicks;  // asked for and not yet done
  bool ended = false;
  auto say = [](const std::string& line) {
    std::printf("mv:%s\n", line.c_str());
    std::fflush(stdout);
  };
  auto report = [&] {
    for (const auto& [what, value] :
         seen(root, router, c.read(callStoreProvider)->value(), painted)) {
      if (said[what] == value) continue;
      said[what] = value;
      say(what + '=' + value);
    }
  };
  painted.changed = report;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (auto it = clicks.begin(); it != clicks.end();) {
      QWidget* button = test::shown(&root, it->first.c_str());
      if (button && button->isEnabled()) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        say("clicked=" + it->first);
      } else if (it->second.elapsed() > kMediaMs) {
        say("missing=" + it->first);
      } else {
        ++it;
        continue;
      }
      it = clicks.erase(it);
    }
    report();
  });
  look.start(50);

  QByteArray input;
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      commands.setEnabled(false);
      ended = true;
      return;
    }
    input.append(buffer, n);
    for (qsizetype end; (end = input.indexOf('\n')) >= 0; input.remove(0, end + 1)) {
      const QByteArray line = input.left(end);
      if (line.startsWith("click ")) clicks[line.mid(6).toStdString()].start();
    }
  });
  while (!ended) QTest::qWait(50);
}

// ---- the test's side ----

// One person's program as the test drives it, in a folder of its own that is its HOME and
// runtime folder; ended when this goes.
class Program {
 public:
  Program(const test::LocalService& service, const std::string& cookie, const std::string& chat,
          const test::OwnDevices& devices) {
    QDir(folder_.path()).mkpath("home");
    QDir(folder_.path()).mkpath("run");
    QFile::setPermissions(folder_.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", folder_.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", folder_.filePath("run"));
    env.insert("PULSE_SINK", QString::fromStdString(devices.speaker));
    env.insert("PULSE_SOURCE", QString::fromStdString(devices.mic));
    env.insert(kApiVar, service.baseUrl().toString());
    env.insert(kCookieVar, QString::fromStdString(cookie));
    env.insert(kChatVar, QString::fromStdString(chat));
    static int started = 0;
    env.insert(kLeftVar, QString::number(started++ % 2 * 380));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationFilePath(),
                   {"--gtest_filter=OnePersonsProgram.DISABLED_RunsUntilItsInputEnds",
                    "--gtest_also_run_disabled_tests"});
  }
  ~Program() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(15'000)) process_.kill();
    process_.waitForFinished(5'000);
  }

  // The latest of what the program said it shows.
  std::string said(const std::string& what) {
    while (process_.canReadLine()) {
      const std::string line = process_.readLine().trimmed().toStdString();
      if (line.rfind("mv:", 0) != 0) continue;
      const std::size_t equals = line.find('=');
      const std::string what = line.substr(3, equals - 3);
      said_[what] = line.substr(equals + 1);
      if (what == "status") statuses_.push_back(said_[what]);
      // What the call's end said, kept past the return to idle (phase is said before status).
      if (what == "status" && said_["phase"] == "ended") said_["ended status"] = said_[what];
    }
    return said_[what];
  }
  // Waits until the program shows that, unless it ended first.
  bool shows(const std::string& what, const std::string& value, int ms = kMediaMs) {
    return QTest::qWaitFor([&] { return said(what) == value || ended(); }, ms) &&
           said(what) == value;
  }
  // Clicks the button once it shows and can be pressed.
  bool click(const std::string& name) {
    said_["clicked"].clear();
    said_["missing"].clear();
    process_.write(QByteArray::fromStdString("click " + name + '\n'));
    return QTest::qWaitFor(
               [&] { return !said("clicked").empty() || !said("missing").empty() || ended(); },
               kMediaMs + 1'000) &&
           said("clicked") == name;
  }
  // The call lines of the chat's thread, once there are any.
  std::string callLines() {
    return QTest::qWaitFor([&] { return !said("lines").empty() || ended(); }, 10'000)
               ? said("lines")
               : std::string();
  }
  // Every status the program showed, in order.
  const std::vector<std::string>& statuses() {
    said("status");
    return statuses_;
  }
  bool ended() const { return process_.state() == QProcess::NotRunning; }
  // The program is gone at once, as when it crashes or is killed.
  void kill() {
    process_.kill();
    process_.waitForFinished(5'000);
  }
  // The program stops, with its sound and its sockets, as when the computer sleeps; and goes on.
  void stop() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }
  void goOn() { ::kill(static_cast<pid_t>(process_.processId()), SIGCONT); }

 private:
  QTemporaryDir folder_;
  QProcess process_;
  std::map<std::string, std::string> said_;
  std::vector<std::string> statuses_;
};

// The line of a completed voice call, as long as the two were in it: a second at least (they
// heard each other) and at most `seconds`.
// The seconds of a call's length in a text that ends with it ("… · 1:05"), or -1.
int lengthIn(const std::string& text) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(\\d+):(\\d\\d)$"))) return -1;
  return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

void expectCallLine(const std::string& line, int seconds) {
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("Voice call · (\\d+):(\\d\\d)"))) << line;
  const int length = std::stoi(m[1]) * 60 + std::stoi(m[2]);
  EXPECT_GE(length, 1) << line;
  EXPECT_LE(length, seconds) << line;
}

class TwoProgramsCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    if (!test::soundServerAnswers()) {
      GTEST_SKIP() << "no sound server with null sinks (scripts/test starts one; PULSE_SERVER)";
    }
    if (!anaDevices.loaded() || !benDevices.loaded()) GTEST_SKIP() << "pactl cannot load sinks";
    service.addAccount(test::kAna, "ana");
    service.addAccount({.email = test::kBen, .username = "ben", .displayName = "Ben Okafor"});
    chat = service.openChat(test::kAna, test::kBen);
    ana.emplace(service, service.sessionFor(test::kAna), chat, anaDevices);
    ben.emplace(service, service.sessionFor(test::kBen), chat, benDevices);
    const std::string at = AppRoutes::chat(QString::fromStdString(chat)).toStdString();
    ASSERT_TRUE(ana->shows("location", at, kStartMs)) << ana->said("location");
    ASSERT_TRUE(ben->shows("location", at, kStartMs)) << ben->said("location");
  }

  // Ana calls, ben answers after ringMs, and each hears the other's tone and not their own.
  void callAndTalk(int ringMs = 0) {
    ASSERT_TRUE(ana->click("call-voice"));
    ASSERT_TRUE(ben->shows("phase", "incoming"));
    if (ringMs > 0) {
      QElapsedTimer ringing;
      ringing.start();
      EXPECT_TRUE(ana->shows("status", "Ringing…"));
      // It rings on, the caller in the room, with nothing heard but the ring.
      EXPECT_FALSE(QTest::qWaitFor([&] { return ana->said("phase") != "outgoing"; },
                                   ringMs - int(ringing.elapsed())))
          << ana->said("phase") << ": " << ana->said("status");
      ASSERT_EQ(ben->said("phase"), "incoming");
    }
    answered.start();
    ASSERT_TRUE(ben->click("incoming-accept"));
    ASSERT_TRUE(ana->shows("phase", "active")) << ana->said("status");
    ASSERT_TRUE(ben->shows("phase", "active")) << ben->said("status");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          atAna.listen();
          atBen.listen();
          return atAna.other > kHeard && atBen.other > kHeard;
        },
        kMediaMs))
        << "ana hears " << atAna.other << ", ben hears " << atBen.other;
    heard.start();
    // They talk a little: the call's length counts from here. Neither hears their own voice
    // back meanwhile (judged from now: the ring and the ring-back, cut as the call turned
    // active, splash over every pitch as they end).
    atAna.own = atBen.own = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          atAna.listen();
          atBen.listen();
          return lengthIn(ana->said("status")) >= 2;
        },
        kMediaMs))
        << ana->said("status");
    EXPECT_LT(atAna.own, atAna.other / 4);
    EXPECT_LT(atBen.own, atBen.other / 4);
  }

  // A person's speaker as the test hears it: the loudest each tone has been there.
  struct Ear {
    Ear(const std::string& speaker, int ownHz, int otherHz)
        : at(test::listenAt(speaker)), ownHz(ownHz), otherHz(otherHz) {}
    void listen() {
      own = std::max(own, at.toneLevel(ownHz));
      other = std::max(other, at.toneLevel(otherHz));
    }
    test::TestPipeline at;
    int ownHz;
    int otherHz;
    double own = 0;
    double other = 0;
  };

  // What each side showed and heard, every kStepMs.
  struct Moment {
    qint64 ms;
    std::string anaStatus, benStatus;
    bool anaHears, benHears;
    std::size_t benShown;  // how many statuses ben had drawn by then
  };
  static constexpr int kStepMs = 250;
  void record(int ms) {
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < ms) {
      timeline.push_back({clock.elapsed(), ana->said("status"), ben->said("status"),
                          atAna.at.toneLevel(kBenHz) > kHeard, atBen.at.toneLevel(kAnaHz) > kHeard,
                          ben->statuses().size()});
      QTest::qWait(kStepMs);
    }
  }
  // The second-by-second story of the call, for reading.
  void tell() const {
    for (std::size_t i = 0; i < timeline.size(); i += 1000 / kStepMs) {
      const Moment& m = timeline[i];
      std::printf("%6.1fs  ana %-26s %s   ben %-26s %s\n", m.ms / 1000.0, m.anaStatus.c_str(),
                  m.anaHears ? "hears" : "-----", m.benStatus.c_str(), m.benHears ? "hears" : "-----");
    }
  }
  // Each side shows "Connected" only while it has heard the other within kSilentMs, and from
  // the outage on, shows it within kTurnMs of hearing them steadily (before it, a busy machine
  // may make the link weak for real); the stopped program is not judged while it is stopped,
  // nor after it went on until it drew a status again (its window shows what it drew before
  // the stop until then).
  void expectStatusFollowsSound(qint64 stoppedFrom, qint64 stoppedUntil,
                                std::size_t shownBefore) const {
    constexpr qint64 kSilentMs = 2'500;
    constexpr qint64 kTurnMs = 2'000;
    constexpr qint64 kLeadMs = 1'000;
    for (std::size_t i = 0; i < timeline.size(); ++i) {
      const Moment& m = timeline[i];
      if (m.ms - timeline.front().ms <= kSilentMs) continue;  // too little heard yet to judge
      for (bool atAnas : {true, false}) {
        if (!atAnas && m.ms >= stoppedFrom && (m.ms < stoppedUntil || m.benShown <= shownBefore))
          continue;
        const std::string& status = atAnas ? m.anaStatus : m.benStatus;
        // Only a call that is under way shows either.
        if (status.rfind("Connected", 0) != 0 && status != "Weak connection") continue;
        bool heardLately = false, heardSteadily = true;
        for (std::size_t j = i + 1; j-- > 0 && m.ms - timeline[j].ms <= kSilentMs;) {
          const bool hears = atAnas ? timeline[j].anaHears : timeline[j].benHears;
          heardLately = heardLately || hears;
          if (m.ms - timeline[j].ms <= kTurnMs) heardSteadily = heardSteadily && hears;
        }
        // The speaker plays what arrives a little later (the jitter buffer, the sink's own
        // latency): a status that turns as the packets come back may lead the sound by that.
        for (std::size_t j = i + 1; j < timeline.size() && timeline[j].ms - m.ms <= kLeadMs; ++j) {
          heardLately = heardLately || (atAnas ? timeline[j].anaHears : timeline[j].benHears);
        }
        const bool connected = status.rfind("Connected", 0) == 0;
        const char* who = atAnas ? "ana" : "ben";
        if (connected) {
          EXPECT_TRUE(heardLately) << who << " silent at " << m.ms << " ms: " << status;
        }
        if (heardSteadily && m.ms >= stoppedFrom) {
          EXPECT_TRUE(connected) << who << " hears at " << m.ms << " ms: " << status;
        }
      }
    }
  }

  // When both heard each other again after `from`, or -1.
  qint64 bothHearAgain(qint64 from) const {
    for (const Moment& m : timeline) {
      if (m.ms >= from && m.anaHears && m.benHears) return m.ms;
    }
    return -1;
  }

  QElapsedTimer heard;  // since each first heard the other
  QElapsedTimer clock;  // since the test began
  std::vector<Moment> timeline;

  test::LocalService service;
  std::string chat;
  const std::string name = "mv_" + std::to_string(::getpid());
  test::OwnDevices anaDevices{name + "_ana"};
  test::OwnDevices benDevices{name + "_ben"};
  test::TestPipeline anaVoice = test::pulsedTone(anaDevices.micFeed, kAnaHz);
  test::TestPipeline benVoice = test::pulsedTone(benDevices.micFeed, kBenHz);
  Ear atAna{anaDevices.speaker, kAnaHz, kBenHz};
  Ear atBen{benDevices.speaker, kBenHz, kAnaHz};
  std::optional<Program> ana;
  std::optional<Program> ben;
  QElapsedTimer answered;  // since ben answered
};

TEST_F(TwoProgramsCall, EachHearsTheOtherAndBothThreadsShowTheCall) {
  ASSERT_NO_FATAL_FAILURE(callAndTalk());
  ASSERT_TRUE(ana->click("call-end"));
  EXPECT_TRUE(ana->shows("phase", "ended", 5'000));
  EXPECT_TRUE(ben->shows("phase", "ended", 5'000));
  const int seconds = int((answered.elapsed() + 999) / 1000);

  // The call line in both threads.
  expectCallLine(ana->callLines(), seconds);
  expectCallLine(ben->callLines(), seconds);
}

TEST_F(TwoProgramsCall, ACallThatRingsHalfAMinuteIsAnsweredAndHeardBothWays) {
  ASSERT_NO_FATAL_FAILURE(callAndTalk(/*ringMs=*/30'000));
  ASSERT_TRUE(ben->click("call-end"));
  EXPECT_TRUE(ana->shows("phase", "ended", 5'000));
  expectCallLine(ana->callLines(), int((answered.elapsed() + 999) / 1000));
}

TEST_F(TwoProgramsCall, AProgramKilledMidCallEndsTheOthersCallAfterTheGrace) {
  ASSERT_NO_FATAL_FAILURE(callAndTalk());
  const int seconds = int((answered.elapsed() + 999) / 1000);
  ben->kill();
  QElapsedTimer gone;
  gone.start();

  constexpr int kGraceMs = int(localservice::CallTiming{}.goneMs);
  constexpr int kMarginMs = 5'000;
  ASSERT_TRUE(ana->shows("phase", "ended", kGraceMs + kMarginMs)) << ana->said("status");
  // Not sooner: a program whose network only dropped would have come back within the grace.
  EXPECT_GE(gone.elapsed(), kGraceMs - 1'000);
  // Completed, and only as long as both were in it: the wait for ben is not counted.
  expectCallLine(ana->callLines(), seconds);
}

// The other program stops (sound and sockets) for a while, as when a computer sleeps, and
// goes on: each side's status says what its person hears, and the call's length, wherever it is
// shown, counts only the time the two heard each other.
class TwoProgramsOutage : public TwoProgramsCall, public ::testing::WithParamInterface<int> {
 protected:
  // Each side ends a call whose media stopped reaching it for the media's wait, noticed a
  // second or so after the last packet; the other program being stopped changes nothing.
  static constexpr int kEndingOutageMs = WebRtcMedia::kAnswerWaitMs + 2'000;
};

TEST_P(TwoProgramsOutage, TheStatusSaysWhatEachHearsAndTheLengthCountsOnlyTheTalk) {
  const int outageMs = GetParam();
  clock.start();
  ASSERT_NO_FATAL_FAILURE(callAndTalk());
  record(3'000);
  const qint64 stopped = clock.elapsed();
  const qint64 talkedBefore = heard.elapsed();
  ben->stop();
  record(outageMs);
  // Away longer than the media's wait: the call ended for ana while ben was away; shorter, it
  // goes on.
  const bool endedMeanwhile = !ana->said("ended status").empty();
  EXPECT_EQ(endedMeanwhile, outageMs >= kEndingOutageMs) << ana->said("status");
  const qint64 resumed = clock.elapsed();
  const std::size_t shownBefore = ben->statuses().size();
  ben->goOn();
  record(12'000);
  // Woken, ben's screen first says that ben hears nothing yet, not what it knew before the stop.
  ASSERT_GT(ben->statuses().size(), shownBefore);
  EXPECT_NE(ben->statuses()[shownBefore].rfind("Connected", 0), 0u)
      << "ben showed " << ben->statuses()[shownBefore] << " after "
      << ben->statuses()[shownBefore - 1];
  const qint64 hungUp = clock.elapsed();
  if (ana->said("phase") == "active") {
    ASSERT_TRUE(ana->click("call-end"));
  }
  auto ended = [](Program& p) {
    return QTest::qWaitFor([&] { return !p.said("ended status").empty(); }, 20'000);
  };
  ASSERT_TRUE(ended(*ana)) << ana->said("status");
  ASSERT_TRUE(ended(*ben)) << ben->said("status");
  tell();
  expectStatusFollowsSound(stopped, resumed, shownBefore);

  // The talk as the ears had it: until the stop, with the second of a gap that passes before
  // anyone can tell it from a hitch, and from when both heard each other again to the end.
  const qint64 again = bothHearAgain(resumed);
  EXPECT_EQ(again >= 0, !endedMeanwhile);
  const int talk =
      int((talkedBefore + 1'000 + (endedMeanwhile || again < 0 ? 0 : hungUp - again)) / 1000);
  const int anaScreen = lengthIn(ana->said("ended status"));
  const int benScreen = lengthIn(ben->said("ended status"));
  const int anaLine = lengthIn(ana->callLines());
  const int benLine = lengthIn(ben->callLines());
  std::printf("talk %d s; ana's screen %d, ben's screen %d, ana's line %d, ben's line %d\n", talk,
              anaScreen, benScreen, anaLine, benLine);
  // The ears tell when sound came back to within a second.
  for (int shown : {anaScreen, benScreen, anaLine, benLine}) {
    EXPECT_NEAR(shown, talk, 2) << "talk " << talk << " s; screens " << anaScreen << ", "
                                << benScreen << "; lines " << anaLine << ", " << benLine;
  }
  // One length wherever it is shown, to the second (each shows whole seconds).
  EXPECT_LE(std::max({anaScreen, benScreen, anaLine, benLine}) -
                std::min({anaScreen, benScreen, anaLine, benLine}),
            1);
}

INSTANTIATE_TEST_SUITE_P(Seconds, TwoProgramsOutage, ::testing::Values(4'000, 20'000, 40'000),
                         [](const auto& info) { return std::to_string(info.param / 1000) + "s"; });

}  // namespace
}  // namespace mirelvoss::call_processes_test
