#pragma once
// The root of the settings ("/home/settings"): the update card, the account, the pages below,
// About, and leaving the account. It asks the session to check the account again once when
// it is made, so it shows what the service holds now.

#include "app/features/settings/pages/settings_page.h"

namespace mirelvoss {

class UpdateCard;

class SettingsScreen : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsScreen(ProviderContainer& container, QWidget* parent = nullptr);

 protected:
  QList<QWidget*> children(const MeDto* me) override;

 private:
  void go(const QString& location);

  // Kept across rebuilds: its install state is the page's.
  UpdateCard* card_;
};

}  // namespace mirelvoss
