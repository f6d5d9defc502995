#pragma once
// What the settings pages share: the account they show (the session's, also while it checks
// itself again or failed with an account still in hand), a page rebuilt whenever the session
// publishes, and the one way they change the account.
//
//   class PrivacyScreen : public SettingsPage {
//     QList<QWidget*> children(const MeDto* me) override;   // me: null while unknown
//   };
//   saveSetting(this, container, Json{{"showSeen", false}});   // toasts a refusal

#include <optional>

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "app/features/common/toast.h"

#include "app/gen/api.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class GroupedPage;

// The account the settings show: that of the session's state when it is Ready, including the
// state kept while it loads again or after a failed check; null otherwise.
const MeDto* settingsAccount(ProviderContainer& container);

// Where a refusal is told: the toast host and the language of a widget, taken before any wait
// so that the toast still comes after the page has gone.
struct SaveTarget {
  QPointer<Toasts> toasts;
  QLocale locale;

  static SaveTarget of(const QWidget* context);
};

// Sends the change through the account editor; a refusal toasts failedKey when given, else
// the editor's key.
QCoro::Task<void> saveSetting(SaveTarget target, ProviderContainer& container, Json change,
                              std::optional<QString> failedKey = std::nullopt);
// saveSetting for the context, not awaited.
void saveSettingNow(const QWidget* context, ProviderContainer& container, Json change,
                    std::optional<QString> failedKey = std::nullopt);
void saveSettingNow(SaveTarget target, ProviderContainer& container, Json change,
                    std::optional<QString> failedKey = std::nullopt);

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  SettingsPage(ProviderContainer& container, const QString& title, const QString& key,
               QWidget* parent = nullptr);

 protected:
  // Builds the page's children for the account (null while unknown). Call refresh() once at
  // the end of the subclass's constructor.
  virtual QList<QWidget*> children(const MeDto* me) = 0;
  void refresh();

  ProviderContainer& container_;
  GroupedPage* page_;

 private:
  Subscription sessionWatch_;
};

// A section label above a row of controls: small, semi-bold, muted.
class SectionLabel : public QLabel {
  Q_OBJECT

 public:
  explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
};

// A small muted hint under a row of controls.
class SectionHint : public QLabel {
  Q_OBJECT

 public:
  explicit SectionHint(const QString& text, QWidget* parent = nullptr);
};

}  // namespace mirelvoss
