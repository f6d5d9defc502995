#pragma once
// The invite entry under the sign-in form of a user without a usable invite: paste or type a
// code (or a link holding one) and have it checked.

#include <optional>

#include <QWidget>

#include "base/subscription.h"

class QLineEdit;

namespace mirelvoss {

class ErrorText;
class GhostButton;
class Hint;

class InviteField : public QWidget {
  Q_OBJECT

 public:
  explicit InviteField(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void submit();
  void refresh();

  QLineEdit* field_;
  Hint* checking_;
  ErrorText* error_;
  GhostButton* use_;
  bool notAnInvite_ = false;
  std::optional<bool> decoratedInvalid_;
  Subscription watch_;
};

}  // namespace mirelvoss
