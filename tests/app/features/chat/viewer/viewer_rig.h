#pragma once
// What the viewer tests run the program with: the host window's own handler over fake ports
// behind the capture guard (granting like Windows, or refusing like this desktop), clocks the
// test moves, and a view-once item from Ben in a chat with Ana.
//
//   test::GuardRig guard(true);                         // "exclude"
//   app.container().overrideWithValue(screenGuardProvider, &guard.guard);
//   guard.affinity();                                    // what the window has now

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <QLocale>
#include <QTemporaryDir>

#include "app/platform/runner_window.h"
#include "app/platform/screen_guard.h"
#include "base/clock.h"
#include "engine/core/messenger_hub.h"
#include "engine/qt_task_runner.h"
#include "host/common/window_host.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/service.h"
#include "localservice/uploads.h"
#include "tests/host/common/host_fakes.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {

// The texts the tests compare with.
inline QLocale english() {
  return QLocale(QStringLiteral("en"));
}

class GuardRig {
 public:
  // granting: the window takes every affinity (as on Windows); else only "none" (this desktop,
  // whose host answers "protect-failed").
  explicit GuardRig(bool granting) {
    if (!granting) rig_.window.acceptedAffinities = {host::kAffinityNone};
    host_.attach(hub_.hostEnd());
  }
  ~GuardRig() { host_.teardown(); }

  std::uint32_t affinity() const { return rig_.window.affinity.value_or(0xFFFF); }

  engine::QtTaskRunner runner_;
  engine::MessengerHub hub_{runner_};
  host::testing::HostRig rig_;
  host::WindowHost host_{rig_.ports(runner_), false};
  RunnerWindow window_{hub_.appEnd()};
  ShellScreenGuard guard{[this] { return static_cast<DesktopShell*>(&window_); }};
};

// The system's time, moved by the test: the wall reading by shift, timers as they are.
class ShiftedClock : public Clock {
 public:
  std::int64_t nowMs() const override { return SystemClock::instance().nowMs() + shiftMs; }
  [[nodiscard]] TimerHandle singleShot(std::int64_t ms, std::function<void()> fn) override {
    return SystemClock::instance().singleShot(ms, std::move(fn));
  }
  [[nodiscard]] TimerHandle periodic(std::int64_t ms, std::function<void()> fn) override {
    return SystemClock::instance().periodic(ms, std::move(fn));
  }
  using Clock::singleShot;
  std::int64_t shiftMs = 0;
};

// A steady reading the test moves on at will (plus the real time passing).
struct SteadyRig {
  std::int64_t skippedMs = 0;
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           skippedMs;
  }
};

// A photo (or video) from Ben to Ana: view-once for "once", else timed by seconds.
inline std::string postSecret(LocalService& service, const std::string& chat,
                              localservice::Sample sample, const Json& timer,
                              const std::string& caption = "") {
  static QTemporaryDir samples;
  const std::string benId = service.accountId(kBen);
  const localservice::SampleInfo info = localservice::sampleInfo(sample);
  const std::optional<QString> path = localservice::writeSample(sample, samples.path());
  const std::optional<std::string> media =
      service.service().uploads().adopt(benId, chat, info.kind, info.mime, info.fileName, *path);
  return service.service().messages().post(benId, chat, caption, media, timer).value();
}

}  // namespace mirelvoss::test
