#pragma once
// The consent gate at "/consent": the consent form for a signed-in account that still owes
// its consents. It sends the answers, checks the session again and lets the router move on;
// below the form the account can be left (log out, delete) or a complaint filed.

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include "base/provider.h"

namespace mirelvoss {

class ConsentForm;
struct ConsentAnswers;

class ConsentScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ConsentScreen(ProviderContainer& container, QWidget* parent = nullptr);

  bool busy() const { return busy_; }

 private:
  QCoro::Task<void> give(ConsentAnswers answers);
  void show(bool busy, std::optional<QString> error);

  ProviderContainer& container_;
  ConsentForm* form_;
  bool busy_ = false;
};

}  // namespace mirelvoss
