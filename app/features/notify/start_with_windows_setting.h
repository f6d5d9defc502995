#pragma once
// The autostart switch of the settings: what the host says now, shown on at once when turned
// on, then replaced by the host's answer, so that a refused switch springs back. Without a
// desktop shell the switch is off and does nothing.
//
//   auto setting = container.read(startWithWindowsProvider);   // value: none while asked
//   co_await setting->set(true);

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "app/core/notify/desktop_tray.h"
#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss {

class StartWithWindowsSetting : public Notifier<std::optional<bool>>,
                                public std::enable_shared_from_this<StartWithWindowsSetting> {
 public:
  explicit StartWithWindowsSetting(std::shared_ptr<StartWithWindows> control)
      : control_(std::move(control)) {}

  // Reads the state; none until the host has answered.
  QCoro::Task<void> build();
  QCoro::Task<void> set(bool on);
  // No more changes after this.
  void dispose() { disposed_ = true; }

 private:
  std::shared_ptr<StartWithWindows> control_;
  bool disposed_ = false;
};

extern const Provider<std::shared_ptr<StartWithWindowsSetting>> startWithWindowsProvider;

}  // namespace mirelvoss
