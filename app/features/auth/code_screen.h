#pragma once
// The code screen at "/signin/code": six boxes take the mailed code, which is verified as soon as
// the sixth digit is in; a new code may be asked for 30 s after the last was sent.

#include <optional>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/features/auth/sign_in.h"
#include "base/clock.h"
#include "base/provider.h"

class QLineEdit;

namespace mirelvoss {

class ErrorText;
class GhostButton;
class CodeBoxes;

class CodeScreen : public QWidget {
  Q_OBJECT

 public:
  explicit CodeScreen(ProviderContainer& container, QWidget* parent = nullptr);
  ~CodeScreen() override;

  int secondsLeft() const { return secondsLeft_; }
  bool busy() const { return busy_; }
  // What the boxes show: the typed code, or while the field is empty the rejected one.
  QString shownCode() const;
  // Whether the boxes are framed as an error.
  bool showsError() const { return errorKey_.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void countFrom(const QDateTime& start);
  void tick();
  void taken(const QString& text);
  QCoro::Task<void> verify(QString code);
  QCoro::Task<void> resend();
  void setBusy(bool busy);
  void setError(std::optional<QString> key);
  void refresh();
  void emptyField();
  const std::optional<AuthRequest>& request();

  ProviderContainer& container_;
  Clock& clock_;
  std::optional<std::optional<AuthRequest>> request_;  // read once, when first needed
  QLineEdit* field_;
  CodeBoxes* boxes_;
  ErrorText* error_;
  GhostButton* resend_;
  std::optional<QString> errorKey_;
  std::optional<QString> rejected_;
  QString takenText_;  // the field's text as the change rule last saw it
  bool busy_ = false;
  bool emptying_ = false;
  bool focused_ = false;
  int secondsLeft_ = 0;
  QDateTime countStart_;
  TimerHandle countdown_;
};

}  // namespace mirelvoss
