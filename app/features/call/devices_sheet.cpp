/*
 * Shows a spinner while the device lists are read, then replaces it with one radio group per
 * device kind. The constructor starts load, which gathers the lists and the current choices in
 * locals, hands them to the sheet in one go and calls showLists. A click goes through pick, which
 * records the choice and starts the switch in pickNow without waiting for it. Both coroutines are
 * static and hold their own share of the devices object, so closing the sheet does not pull it
 * away from them.
 */
#include "app/features/call/devices_sheet.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/features/call/translate_sheet.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/loading_spinner.h"
#include "app/features/common/look.h"
#include "base/async.h"

namespace mirelvoss {

namespace {
constexpr int kLoadingHeight = 160;

QString sectionLabel(const QLocale& locale, CallDeviceKind kind) {
  switch (kind) {
    case CallDeviceKind::microphone:
      return t(locale, "call.mic");
    case CallDeviceKind::speaker:
      return t(locale, "native.call.speaker");
    case CallDeviceKind::camera:
      return t(locale, "call.camera");
  }
  return {};
}
}  // namespace

DevicesSheet::DevicesSheet(std::shared_ptr<CallDevices> devices, QWidget* parent)
    : QWidget(parent),
      devices_(std::move(devices)),
      column_(new QVBoxLayout(this)),
      spinner_(new QWidget(this)) {
  setObjectName("devices-sheet");
  setStyleSheet("QLabel, QRadioButton { color: white; background: transparent; }");
  column_->setContentsMargins(20, 0, 20, 20);
  column_->setSpacing(6);
  spinner_->setObjectName("devices-loading");
  spinner_->setFixedHeight(kLoadingHeight);
  auto* centred = new QVBoxLayout(spinner_);
  centred->addWidget(new LoadingSpinner(36, spinner_), 0, Qt::AlignCenter);
  column_->addWidget(spinner_);
  // Has to stay last: the coroutine starts running at once and may reach showLists before the
  // constructor returns, which needs column_ and spinner_ in place.
  load(this, devices_);
}

// Gives nullopt both before the lists have loaded and when the kind has no current choice.
std::optional<std::string> DevicesSheet::chosen(CallDeviceKind kind) const {
  const auto it = chosen_.find(kind);
  return it == chosen_.end() ? std::nullopt : it->second;
}

QCoro::Task<void> DevicesSheet::load(QPointer<DevicesSheet> self,
                                     std::shared_ptr<CallDevices> devices) {
  // Filled locally so that loaded() stays false until all kinds have been read, and so that
  // nothing touches the sheet across a co_await.
  Lists lists;
  std::map<CallDeviceKind, std::optional<std::string>> chosen;
  for (CallDeviceKind kind : kCallDeviceKinds) {
    try {
      lists[kind] = co_await devices->list(kind);
    } catch (...) {
      appLog(
          logarea::kCall,
          QStringLiteral("the %1 list could not be read (%2)")
              .arg(nameOf(kind), QString::fromStdString(errorTypeName(std::current_exception()))));
      // A kind that fails gets an empty list and shows the "no devices" text, while the loop goes
      // on with the remaining kinds.
      lists[kind] = {};
    }
    chosen[kind] = devices->selected(kind);
  }
  // The sheet may have been deleted during one of the awaits; the QPointer is then null and the
  // results are dropped.
  if (!self) co_return;
  self->lists_ = std::move(lists);
  self->chosen_ = std::move(chosen);
  self->showLists();
}

// Runs once, from load, after lists_ is set, since it dereferences lists_ without a check.
// Deleting the spinner also takes it out of the column, so the title becomes the first entry.
void DevicesSheet::showLists() {
  delete spinner_;
  spinner_ = nullptr;
  const QLocale locale = this->locale();
  auto* title = new QLabel(t(locale, "native.call.devices"), this);
  title->setAccessibleDescription("heading");
  QFont big = title->font();
  big.setPixelSize(19);
  big.setBold(true);
  title->setFont(big);
  column_->addWidget(title);
  for (CallDeviceKind kind : kCallDeviceKinds) {
    auto* label = new QLabel(sectionLabel(locale, kind), this);
    label->setStyleSheet("color: #9AA3B2; font-weight: 600; padding-top: 10px;");
    column_->addWidget(label);
    const std::vector<CallDevice>& list = (*lists_)[kind];
    if (list.empty()) {
      column_->addWidget(new QLabel(t(locale, "native.call.noDevices"), this));
      continue;
    }
    // The radios of all kinds share this widget as parent, and Qt makes sibling radio buttons
    // exclusive by default. A group per kind keeps a microphone choice from clearing the speaker
    // choice.
    auto* group = new QButtonGroup(this);
    for (const CallDevice& device : list) {
      auto* radio = new QRadioButton(device.label, this);
      radio->setObjectName(
          QStringLiteral("device-%1-%2").arg(nameOf(kind), QString::fromStdString(device.id)));
      // With no current choice the comparison is false for each device, and the section starts
      // with nothing marked.
      radio->setChecked(chosen_[kind] == device.id);
      group->addButton(radio);
      const std::string id = device.id;
      // Listens to clicked, not toggled, because setChecked above does not emit clicked; marking
      // the current device therefore does not select it again.
      connect(radio, &QRadioButton::clicked, this, [this, kind, id] { pick(kind, id); });
      column_->addWidget(radio);
    }
  }
}

void DevicesSheet::pick(CallDeviceKind kind, const std::string& id) {
  const std::vector<CallDevice>& list = (*lists_)[kind];
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const CallDevice& d) { return d.id == id; });
  if (it == list.end()) return;
  chosen_[kind] = id;
  pickNow(devices_, *it);
}

// Takes both arguments by value so the coroutine frame owns them: the device passed in is an
// element of lists_, which goes away with the sheet while the switch may still be pending.
QCoro::Task<void> DevicesSheet::pickNow(std::shared_ptr<CallDevices> devices, CallDevice device) {
  try {
    co_await devices->select(device);
  } catch (...) {
    appLog(logarea::kCall,
           QStringLiteral("the %1 could not be changed (%2)")
               .arg(nameOf(device.kind),
                    QString::fromStdString(errorTypeName(std::current_exception()))));
  }
}

SharedFuture<void> showDevicesSheet(QWidget* context, std::shared_ptr<CallDevices> devices) {
  BottomSheet* layer =
      BottomSheet::open(context, new DevicesSheet(std::move(devices)), kCallSheetWidth);
  NightTheme::attach(layer);
  return layer->closed();
}

}  // namespace mirelvoss

#include "moc_devices_sheet.cpp"
