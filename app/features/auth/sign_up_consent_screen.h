#pragma once
// The sign-up consent screen at "/signin/consent": the consent form alone; once the required
// consents are given it asks for the code of the sign-up and opens the code screen.

#include <QCoro/QCoroTask>
#include <QWidget>

#include "base/provider.h"

namespace mirelvoss {

class ConsentForm;
struct ConsentAnswers;

class SignUpConsentScreen : public QWidget {
  Q_OBJECT

 public:
  explicit SignUpConsentScreen(ProviderContainer& container, QWidget* parent = nullptr);

 private:
  QCoro::Task<void> send(ConsentAnswers answers);

  ProviderContainer& container_;
  ConsentForm* form_;
  bool busy_ = false;
};

}  // namespace mirelvoss
