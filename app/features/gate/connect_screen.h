#pragma once
// The page the gate shows when the account cannot be known: the service gave no answer and no
// account is cached, or a verified sign-in still waits for its account. Retry checks the
// session again; the gate moves on by itself once it knows more.

#include <QCoro/QCoroTask>
#include <QWidget>

#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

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
  Hint* failure_;
  PillButton* retry_;
  bool busy_ = false;
  Subscription sessionWatch_;
};

}  // namespace mirelvoss
