#pragma once
// The find page at "/home/find": the user types an exact username (folded as typed), and 350 ms
// after the last change a valid one is looked up; the answer shows the user themself, no one,
// or the person with a row that opens their chat (made first when there is none). Below it,
// a button gets an invite link for someone who is not a user yet and shares it (on the desktop:
// copies it). Answers for a text that is no longer the field's are dropped.

#include <optional>
#include <variant>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/gen/api.h"
#include "base/clock.h"
#include "base/shared_future.h"

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace mirelvoss {

class Avatar;
class ProviderContainer;

class FindScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLookupDelayMs = 350;

  explicit FindScreen(QWidget* parent = nullptr);
  ~FindScreen() override;

  // What the result area shows: nothing, a hint ("find.self", "find.notFound",
  // "find.tooMany") or the found person.
  enum class Shows { nothing, self, none, found, limited };
  Shows shows() const;
  bool opening() const { return opening_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Limited {};
  using Shown = std::variant<FindResult, Limited>;
  struct Answer {
    QString text;
    Shown shown;
  };

  void changed(const QString& text);
  QCoro::Task<void> ask(QString text);
  QCoro::Task<void> open(FindResultFound found);
  QCoro::Task<void> shareInvite();
  QCoro::Task<std::optional<QString>> link();
  void refresh();
  void back();
  ProviderContainer* container() const;

  QLineEdit* field_;
  QStackedWidget* result_;
  class Hint* hint_;
  QWidget* foundRow_;
  QPointer<Avatar> foundAvatar_;
  QLabel* foundName_;
  QLabel* foundLine_;
  QString text_;
  std::optional<Answer> answer_;
  bool opening_ = false;
  TimerHandle timer_;
  std::optional<SharedFuture<std::optional<QString>>> inviting_;
  int inviteSerial_ = 0;
  bool focused_ = false;
};

}  // namespace mirelvoss
