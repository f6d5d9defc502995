#pragma once
// The sign-in screen at "/signin": the e-mail address, and for a new user with a usable invite a
// user name first. It asks for a code and opens the code screen; a sign-up goes to the consent
// screen before the code is asked for. It never moves on after a sign-in: the gate does.

#include <QCoro/QCoroTask>
#include <QWidget>

#include "base/provider.h"
#include "base/subscription.h"

class QLabel;
class QLineEdit;

namespace mirelvoss {

class ErrorText;
class GhostButton;
class Heading;
class Hint;
class PillButton;
struct AuthRequest;

class SignInScreen : public QWidget {
  Q_OBJECT

 public:
  explicit SignInScreen(ProviderContainer& container, QWidget* parent = nullptr);

  // Signing up: the invite is usable and the user did not choose an existing account.
  bool signingUp() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void submit();
  QCoro::Task<void> ask(AuthRequest request);
  void setBusy(bool busy);

  ProviderContainer& container_;
  bool haveAccount_ = false;
  bool busy_ = false;
  bool focused_ = false;

  QWidget* inviteNotice_;
  QLabel* inviter_;
  Heading* heading_;
  Hint* lead_;
  QWidget* usernameGroup_;
  QLineEdit* username_;
  QLineEdit* mail_;
  ErrorText* error_;
  PillButton* continue_;
  GhostButton* switch_;
  QWidget* inviteEntry_;
  Subscription flowWatch_;
  Subscription inviteWatch_;
};

}  // namespace mirelvoss
