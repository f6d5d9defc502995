#pragma once
// Toast clicks and the toast port. A click may arrive on any thread: it is queued under a
// lock and the window thread is told to collect it; the application receives clicks only
// once it listens, and those that came before are handed to it then.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/value.h"

namespace mirelvoss::host {

inline constexpr char kCallsToastGroup[] = "calls";

struct ToastActivation {
  std::string args;                           // the launch or action arguments
  std::map<std::string, std::string> inputs;  // typed values by input id, ordered by key

  friend bool operator==(const ToastActivation&, const ToastActivation&) = default;
};

// From what the system passes: each text converted strictly; a later equal key wins.
ToastActivation makeActivation(std::u16string_view args,
                               const std::vector<std::pair<std::u16string, std::u16string>>& items);
// {"args": args, "inputs": {key: value, ...}}
engine::Value activationToMap(const ToastActivation& activation);

// "0x%08X" of the code, a space, and the system's message.
std::string toastErrorText(std::uint32_t code, std::string_view message);

class ActivationQueue {
 public:
  // The one queue of the process, shared by the click receiver and the window.
  static ActivationQueue& process();

  // What to call after each push to wake the window thread; called outside the lock.
  void setTarget(std::function<void()> wake);
  void clearTarget();
  // Any thread.
  void push(ToastActivation activation);
  // Every queued click, oldest first; the queue is empty afterwards.
  std::vector<ToastActivation> take();

 private:
  std::mutex lock_;
  std::deque<ToastActivation> queue_;
  std::function<void()> wake_;
};

class ToastPort {
 public:
  // nullopt when shown; otherwise the refusal's text (`toastErrorText`).
  using Shown = std::function<void(std::optional<std::string> refusal)>;

  virtual ~ToastPort() = default;
  // Calls `done` once, possibly later on the window thread.
  virtual void show(const std::u16string& xml, const std::u16string& tag,
                    const std::u16string& group, bool quiet, Shown done) = 0;
  // False on a toast-system error.
  virtual bool remove(const std::u16string& tag, const std::u16string& group) = 0;
  // The empty group clears every toast of the application.
  virtual bool removeGroup(const std::u16string& group) = 0;
  // "<group>/<tag>" of each toast of the application still shown or kept.
  virtual std::vector<std::string> history() = 0;
};

}  // namespace mirelvoss::host
