#pragma once
// The appearance page ("/home/settings/look"): the theme chips with the hint of the chosen
// theme, the accent swatches for chats and for the app, and the big-emoji and haptics
// switches. Each choice is saved at once (the same value again when it is already chosen);
// a refusal springs it back and toasts "look.saveFailed".

#include "app/features/settings/pages/settings_page.h"

namespace mirelvoss {

// The accessible name of an accent swatch: "look.accent" and the name with a capital first
// letter ("look.accentRose").
QString accentTextKey(const QString& accent);

class LookScreen : public SettingsPage {
  Q_OBJECT

 public:
  static constexpr int kSwatchSize = 40;
  static constexpr int kSwatchGap = 10;

  explicit LookScreen(ProviderContainer& container, QWidget* parent = nullptr);

 protected:
  QList<QWidget*> children(const MeDto* me) override;

 private:
  void save(Json appearance);
};

}  // namespace mirelvoss
