#pragma once
// Around the whole application, inside the title bar and the toasts: shows the child, except
// while the finished update check reports a mandatory update and there is a manifest address;
// then the update-required screen stands in place of everything (the child is hidden, so none
// of it can be reached) until a later check no longer reports one.

#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/features/update/update_check.h"
#include "base/provider.h"
#include "base/subscription.h"

class QStackedLayout;

namespace mirelvoss {

class UpdateGate : public QWidget {
  Q_OBJECT

 public:
  UpdateGate(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);

  // The blocking screen while shown, else null.
  QWidget* requiredScreen() const { return required_; }

 private:
  void refresh();

  ProviderContainer& container_;
  QStackedLayout* stack_;
  QPointer<QWidget> child_;
  QPointer<QWidget> required_;
  std::optional<UpdateInfo> shown_;
  Subscription updateWatch_;
  Subscription urlWatch_;
};

}  // namespace mirelvoss
