/*
 * Lets a test play the system: public fields set what a port answers, and logs or copies show what
 * was asked of it. The fakes act at once, with no real window, tray or timer behind them. HostRig
 * holds one of each and hands them out with a loop from the test, so posted work waits for
 * ManualLoop::run() and a timer for FakeTimer::expire().
 */
#pragma once
// Fakes of the host's ports and a loop that runs only when told, for tests of the window
// host and of its clients.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/common/registration.h"
#include "host/common/toasts.h"
#include "host/common/tray.h"
#include "host/common/window_host.h"

namespace mirelvoss::host::testing {

// Tasks wait until `run` (which also runs what they post).
class ManualLoop : public engine::TaskRunner {
 public:
  void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  // Returns how many tasks ran; one task that posts another gives 2. Tasks that post a successor
  // without end would keep this from returning.
  int run() {
    int count = 0;
    while (!tasks_.empty()) {
      // Taken off the queue before the call, so that a task which calls run() itself is not
      // started twice.
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
      ++count;
    }
    return count;
  }

 private:
  std::deque<std::function<void()>> tasks_;
};

struct FakeWindow : WindowPort {
  bool exists_ = true, visible = false, minimized = false, maximized = false;
  bool foreground = false, cloaked = false, topLevel = true;
  std::vector<std::string> log;  // what the host asked, in order
  // Take a value out to play a system that refuses it; setDisplayAffinity then returns false and
  // the old affinity stays.
  std::vector<std::uint32_t> acceptedAffinities{kAffinityNone, kAffinityMonitor, kAffinityExclude};
  std::optional<std::uint32_t> affinity = kAffinityNone;
  bool readBackWorks = true;
  // Empty until the host sets an override, which tells that state apart from false.
  std::optional<bool> dark;
  TitleBarLayout layout;

  bool exists() const override { return exists_; }
  bool isVisible() const override { return visible; }
  bool isMinimized() const override { return minimized; }
  bool isMaximized() const override { return maximized; }
  bool isForeground() const override { return foreground; }
  bool isCloaked() const override { return cloaked; }
  void showNormal() override {
    log.push_back("showNormal");
    visible = true;
    minimized = false;
  }
  // With restore false a minimized window becomes visible but stays minimized.
  void show(bool restore) override {
    log.push_back(restore ? "restore" : "show");
    visible = true;
    if (restore) minimized = false;
  }
  void bringToForeground() override {
    log.push_back("foreground");
    foreground = true;
  }
  void hide() override {
    log.push_back("hide");
    visible = false;
  }
  void destroy() override {
    log.push_back("destroy");
    exists_ = false;
    visible = false;
  }
  // The post functions only log. A test that needs the outcome has to change maximized or
  // minimized, or call destroy(), itself.
  void postMinimize() override { log.push_back("postMinimize"); }
  void postToggleMaximize() override { log.push_back("postToggleMaximize"); }
  void postClose() override { log.push_back("postClose"); }
  void titleBarChanged(const TitleBarLayout& l) override { layout = l; }
  void setDarkOverride(bool d) override { dark = d; }
  bool hasTopLevel() const override { return topLevel; }
  bool setDisplayAffinity(std::uint32_t a) override {
    for (auto ok : acceptedAffinities) {
      if (ok == a) {
        affinity = a;
        return true;
      }
    }
    return false;
  }
  std::optional<std::uint32_t> displayAffinity() const override {
    // Fails the read only; the affinity set before is still in the field.
    return readBackWorks ? affinity : std::nullopt;
  }
};

struct FakeTray : TrayPort {
  bool accepts = true;
  bool modifies = true;
  std::vector<std::string> log;
  std::optional<TrayLook> shownLook;
  std::vector<std::pair<std::u16string, std::u16string>> balloons;

  bool add(const TrayLook& look) override {
    log.push_back("add");
    // A refused add is still logged, but the look stays as it was.
    if (accepts) shownLook = look;
    return accepts;
  }
  bool modify(const TrayLook& look) override {
    log.push_back("modify");
    if (modifies) shownLook = look;
    return modifies;
  }
  void remove() override {
    log.push_back("remove");
    shownLook.reset();
  }
  void balloon(const std::u16string& title, const std::u16string& text) override {
    balloons.emplace_back(title, text);
  }
};

struct FakeToasts : ToastPort {
  std::optional<std::string> refusal;
  std::vector<std::string> shown;  // "<group>/<tag>"
  std::vector<std::u16string> removedGroups;
  std::vector<std::pair<std::u16string, std::u16string>> removed;
  std::u16string lastXml;
  bool lastQuiet = false;

  void show(const std::u16string& xml, const std::u16string& tag, const std::u16string& group,
            bool quiet, Shown done) override {
    lastXml = xml;
    lastQuiet = quiet;
    // Copies UTF-16 units to chars one by one, which suits ASCII tags and groups only.
    if (!refusal)
      shown.push_back(std::string(group.begin(), group.end()) + "/" +
                      std::string(tag.begin(), tag.end()));
    // Called before show() returns, with the refusal text or with nullopt for success.
    done(refusal);
  }
  bool remove(const std::u16string& tag, const std::u16string& group) override {
    // Only records the request: shown keeps the toast, so history() still lists it.
    removed.emplace_back(tag, group);
    return true;
  }
  bool removeGroup(const std::u16string& group) override {
    removedGroups.push_back(group);
    return true;
  }
  std::vector<std::string> history() override { return shown; }
};

struct FakeAutostart : AutostartPort {
  // Empty means that no command is stored; deleteCommand() leaves it so.
  std::u16string command;
  bool off = false;
  std::u16string storedCommand() override { return command; }
  void writeCommand(std::u16string_view c) override { command = c; }
  void deleteCommand() override { command.clear(); }
  bool turnedOff() override { return off; }
  void deleteOffMark() override { off = false; }
};

struct FakeTimer : TimerPort {
  std::optional<std::int64_t> runningMs;
  int starts = 0;
  std::function<void()> fire_;
  void start(std::int64_t ms, std::function<void()> fire) override {
    runningMs = ms;
    ++starts;
    fire_ = std::move(fire);
  }
  void stop() override { runningMs.reset(); }
  // Lets the running timer expire.
  void expire() {
    if (!runningMs) return;
    // Cleared before the call so that the callback can start the timer again and leave it running.
    // The function is copied because such a start() replaces fire_ while the callback is still
    // executing.
    runningMs.reset();
    auto fire = fire_;
    if (fire) fire();
  }
};

// All ports of one window host, with the host itself.
struct HostRig {
  FakeWindow window;
  FakeTray tray;
  FakeToasts toasts;
  FakeAutostart autostart;
  FakeTimer timer;
  ActivationQueue activations;

  HostPorts ports(engine::TaskRunner& loop) {
    return HostPorts{window, tray, toasts,      autostart,
                     timer,  loop, activations, u"\"/opt/Mirelvoss/Mirelvoss\" --tray"};
  }
};

}  // namespace mirelvoss::host::testing
