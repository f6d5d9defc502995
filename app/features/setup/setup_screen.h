#pragma once
// The setup of a new account at "/setup": three steps in a fixed order (name, languages,
// photo), each confirmed at once with the service or passed over with "later"; after the last
// the account is marked onboarded and the session checked again, which takes the gate to the
// home screen. Nothing of the setup is kept locally.

#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include "app/gen/api.h"
#include "base/provider.h"

class QLabel;
class QLineEdit;
class QButtonGroup;

namespace mirelvoss {

class ErrorText;
class GhostButton;
class Heading;
class Hint;
class NightScreen;
class PillButton;
class SetupPhoto;

// Trimmed, with every run of white space made one blank.
QString cleanName(const QString& text);
// What a display-name field starts with: empty while the name is still the user name.
QString nameFieldOf(const MeDto& account);

class SetupScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSteps = 3;
  enum class Step { name, lang, photo };

  explicit SetupScreen(ProviderContainer& container, QWidget* parent = nullptr);

  int stepIndex() const { return step_; }
  bool busy() const { return saving_ || finishing_; }
  bool saved() const { return saved_; }
  const MeDto& account() const { return me_; }
  QString uiChoice() const { return ui_; }
  QString readChoice() const { return read_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* nameStep();
  QWidget* langStep();
  QWidget* photoStep();
  QWidget* choices(const QString& kind, const QString& label, const QString& selected);

  QCoro::Task<void> yes();
  QCoro::Task<void> later();
  void next();
  void back();
  QCoro::Task<bool> saveName(bool later);
  QCoro::Task<bool> saveLangs();
  QCoro::Task<bool> choosePhoto();
  QCoro::Task<void> end();
  // Runs a step's action; an error the step does not expect is logged and toasted, and the
  // screen stays usable.
  QCoro::Task<std::optional<bool>> guarded(QCoro::Task<bool> action);
  void refresh();

  ProviderContainer& container_;
  int step_ = 0;
  bool saving_ = false;
  bool finishing_ = false;
  bool saved_ = false;
  MeDto me_;
  bool usernameOpen_ = false;
  std::optional<QString> usernameError_;
  std::optional<bool> usernameInvalid_;  // as the field is decorated
  QString ui_;
  QString read_;
  std::optional<QByteArray> photo_;
  std::optional<QString> photoError_;

  NightScreen* screen_ = nullptr;
  QLabel* stepLabel_ = nullptr;
  Heading* heading_ = nullptr;
  Hint* hint_ = nullptr;
  QWidget* steps_[kSteps] = {};
  QLineEdit* name_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLabel* usernameShown_ = nullptr;
  GhostButton* changeUsername_ = nullptr;
  ErrorText* usernameErrorText_ = nullptr;
  Hint* uiNote_ = nullptr;
  Hint* readNote_ = nullptr;
  SetupPhoto* photoView_ = nullptr;
  ErrorText* photoErrorText_ = nullptr;
  PillButton* yes_ = nullptr;
  GhostButton* later_ = nullptr;
};

}  // namespace mirelvoss
