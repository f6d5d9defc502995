#pragma once
// The settings pages of single switches and choices: notifications (with this computer's
// start-with-Windows switch, which the host answers for, not the account), languages and their
// choice page, and privacy (with the number of blocked people). Each change of the account is
// saved at once and springs back with the editor's toast when the service refuses it.

#include <QSet>

#include "app/features/settings/pages/settings_page.h"

namespace mirelvoss {

class NotificationsScreen : public SettingsPage {
  Q_OBJECT

 public:
  explicit NotificationsScreen(ProviderContainer& container, QWidget* parent = nullptr);

 protected:
  QList<QWidget*> children(const MeDto* me) override;

 private:
  Subscription autostartWatch_;
};

class LanguagesScreen : public SettingsPage {
  Q_OBJECT

 public:
  explicit LanguagesScreen(ProviderContainer& container, QWidget* parent = nullptr);

 protected:
  QList<QWidget*> children(const MeDto* me) override;
};

// kind "ui": the application's language; any other kind: the language the user reads.
class LangChoiceScreen : public SettingsPage {
  Q_OBJECT

 public:
  LangChoiceScreen(ProviderContainer& container, QString kind, QWidget* parent = nullptr);

  // The (code, label key or code) options: for the reading language a code outside the ten
  // first, as itself; then the ten languages.
  static QList<QPair<QString, QString>> options(const QLocale& locale, bool ui,
                                                const QString& current);

 protected:
  QList<QWidget*> children(const MeDto* me) override;

 private:
  bool ui() const { return kind_ == QLatin1String("ui"); }
  QString current(const MeDto& me) const;

  QString kind_;
};

class PrivacyScreen : public SettingsPage {
  Q_OBJECT

 public:
  explicit PrivacyScreen(ProviderContainer& container, QWidget* parent = nullptr);

 protected:
  QList<QWidget*> children(const MeDto* me) override;

 private:
  Subscription blockedWatch_;
};

}  // namespace mirelvoss
