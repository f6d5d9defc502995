#pragma once
// The consents a new user gives: one required box for age, the terms of use and the privacy
// notice (with links to both), one optional box for sensitive data, the error line, the button
// and any elements the screen adds below it.

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include "app/features/auth/sign_in.h"

namespace mirelvoss {

class ErrorText;
class PillButton;
class TickBox;

class ConsentForm : public QWidget {
  Q_OBJECT

 public:
  // onSend is called with the answers when the button is pressed with the required box
  // ticked and the form not busy.
  explicit ConsentForm(std::function<void(ConsentAnswers)> onSend,
                       const QList<QWidget*>& trailing = {}, QWidget* parent = nullptr);

  void setBusy(bool busy);
  // A text key shown under the boxes, or none.
  void setError(std::optional<QString> key);

  // The required box's label as HTML: the text (the dictionary's "legal.signup.main") with its
  // {terms} and {privacy} as links to those documents (their slugs), titled in the locale's
  // language, in the colour; other placeholders stay as written.
  static QString linkedText(const QString& text, const QLocale& locale, const QColor& linkColour);

 private:
  void submit();
  void refresh();

  std::function<void(ConsentAnswers)> onSend_;
  TickBox* agreed_;
  TickBox* sensitive_;
  ErrorText* error_;
  PillButton* button_;
  std::optional<QString> errorKey_;
  bool busy_ = false;
  bool tried_ = false;
};

}  // namespace mirelvoss
