#include "app/features/notify/start_with_windows_setting.h"

#include "app/core/log/log.h"
#include "app/features/notify/notify_wiring.h"
#include "base/async.h"

namespace mirelvoss {

QCoro::Task<void> StartWithWindowsSetting::build() {
  auto self = shared_from_this();
  if (!control_) {
    Notifier::set(false);
    co_return;
  }
  const bool on = co_await control_->isOn();
  if (!disposed_) Notifier::set(on);
}

QCoro::Task<void> StartWithWindowsSetting::set(bool on) {
  auto self = shared_from_this();
  if (!control_) co_return;
  Notifier::set(on);
  const bool now = co_await control_->set(on);
  if (!disposed_) Notifier::set(now);
}

const Provider<std::shared_ptr<StartWithWindowsSetting>> startWithWindowsProvider(
    "startWithWindows", [](Ref ref) {
      auto setting =
          std::make_shared<StartWithWindowsSetting>(ref.watch(startWithWindowsControlProvider));
      detached(setting->build(), [](const QString& message) {
        appLog(logarea::kTray,
               QStringLiteral("the autostart state was not read (%1)").arg(message));
      });
      ref.onDispose([setting] { setting->dispose(); });
      return setting;
    });

}  // namespace mirelvoss
