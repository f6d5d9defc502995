#pragma once
// The gate at "/restricted" for an account that is closed or suspended: the decision, the
// appeal, logging out and deleting the account. Every 60 seconds, while the screen is in
// front and the application resumed, it checks the session again, so the router lets the
// user in once the decision is lifted.

#include <QString>
#include <QWidget>

#include "app/gen/api.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/subscription.h"

class QLabel;

namespace mirelvoss {

inline constexpr std::int64_t kRestrictedRefreshMs = 60'000;

// The decision's text key and values for the account's standing; a suspension's "until" that
// does not read as a date and time is shown as written.
QString decisionText(const QLocale& locale, const AccessDto& access);

class RestrictedScreen : public QWidget {
  Q_OBJECT

 public:
  explicit RestrictedScreen(ProviderContainer& container, QWidget* parent = nullptr);

 private:
  void showDecision();
  void tick();

  ProviderContainer& container_;
  QLabel* decision_;
  Subscription sessionWatch_;
  TimerHandle refresh_;
};

}  // namespace mirelvoss
