#pragma once
// The page the gate shows when the account cannot be known: the service gave no answer and no
// account is cached, or a verified sign-in still waits for its account. Retry checks the
// session again; the gate moves on by itself once it knows more. When the session is out of
// reach because the desktop's keyring stays locked, the page says so in place of the
// failure, and Retry has the desktop ask for the keyring's password again.

#include <QCoro/QCoroTask>
#include <QWidget>

#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class Heading;
class Hint;
class PillButton;

class UnreachableScreen : public QWidget {
  Q_OBJECT

 public:
  explicit UnreachableScreen(ProviderContainer& container, QWidget* parent = nullptr);

  bool busy() const { return busy_; }

 private:
  QCoro::Task<void> retry();
  void refresh();

  ProviderContainer& container_;
  Heading* heading_;
  Hint* failure_;
  PillButton* retry_;
  bool busy_ = false;
  Subscription sessionWatch_;
};

}  // namespace mirelvoss
