/*
 * Chooses between the child and a blocking screen in one stacked layout: the listeners on both
 * providers lead to refresh(), which works out the wanted state afresh and changes the stack only
 * when that differs from the last one.
 */
#include "app/features/update/update_gate.h"

#include <QStackedLayout>

#include "app/features/update/update_screens.h"

namespace mirelvoss {

UpdateGate::UpdateGate(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent), container_(container), child_(child) {
  setObjectName("update-gate");
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  if (child) stack_->addWidget(child);
  updateWatch_ = container_.listen(
      updateProvider, [this](const AsyncValue<std::optional<UpdateInfo>>&) { refresh(); });
  urlWatch_ =
      container_.listen(updateUrlProvider, [this](const std::optional<QUrl>&) { refresh(); });
  refresh();
}

void UpdateGate::refresh() {
  std::optional<UpdateInfo> mandatory =
      mandatoryUpdate(container_.read(updateProvider), container_.read(updateUrlProvider));
  // An unchanged result leaves the screen standing, and with it the state of a running install; a
  // different mandatory update replaces the screen with a new, idle one.
  if (mandatory == shown_) return;
  shown_ = std::move(mandatory);
  if (required_) {
    stack_->removeWidget(required_);
    required_->deleteLater();
  }
  if (shown_) {
    required_ = new UpdateRequiredScreen(container_, *shown_);
    stack_->addWidget(required_);
    stack_->setCurrentWidget(required_);
  } else if (child_) {
    stack_->setCurrentWidget(child_);
  }
}

}  // namespace mirelvoss

#include "moc_update_gate.cpp"
