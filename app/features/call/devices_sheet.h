#pragma once
// The sheet of the call's devices: one section per kind (microphone, speaker, camera) with
// the devices as radio entries, the current choice marked. Picking one marks it at once and
// makes the choice; a failure is only logged and the mark stays. The lists are read once,
// when the sheet opens.
//
//   co_await showDevicesSheet(this, devices);

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/features/call/call_devices.h"
#include "base/shared_future.h"

class QVBoxLayout;

namespace mirelvoss {

class DevicesSheet : public QWidget {
  Q_OBJECT

 public:
  explicit DevicesSheet(std::shared_ptr<CallDevices> devices, QWidget* parent = nullptr);

  bool loaded() const { return lists_.has_value(); }
  std::optional<std::string> chosen(CallDeviceKind kind) const;

 private:
  using Lists = std::map<CallDeviceKind, std::vector<CallDevice>>;
  static QCoro::Task<void> load(QPointer<DevicesSheet> self, std::shared_ptr<CallDevices> devices);
  static QCoro::Task<void> pickNow(std::shared_ptr<CallDevices> devices, CallDevice device);
  void showLists();
  void pick(CallDeviceKind kind, const std::string& id);

  std::shared_ptr<CallDevices> devices_;
  std::optional<Lists> lists_;
  std::map<CallDeviceKind, std::optional<std::string>> chosen_;
  QVBoxLayout* column_;
  QWidget* spinner_;
};

SharedFuture<void> showDevicesSheet(QWidget* context, std::shared_ptr<CallDevices> devices);

}  // namespace mirelvoss
