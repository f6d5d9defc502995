#pragma once
// What the user sees of an update: the blocking screen of a mandatory one and the card of an
// optional one at the top of the settings. Both install through the same action: busy while
// the installer works, failed (with the button back for a retry) when it throws, idle again if
// it ever returns. The state belongs to the shown screen and goes with it.
//
//   new UpdateRequiredScreen(container, update);   // the gate shows it in place of everything
//   new UpdateCard(container);                     // empty unless an optional update exists

#include <optional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/features/update/update_check.h"
#include "base/provider.h"
#include "base/subscription.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace mirelvoss {

enum class InstallState { idle, busy, failed };

// The install action both screens share; owner is the screen that shows its state.
class Installs {
 public:
  Installs(QWidget* owner, ProviderContainer& container, std::function<void()> refresh)
      : owner_(owner), container_(container), refresh_(std::move(refresh)) {}

  InstallState state() const { return state_; }
  // Does nothing without a manifest address or while busy.
  void runInstall(const UpdateInfo& update);

 private:
  QCoro::Task<void> install(UpdateInfo update, QUrl manifestUrl);

  QPointer<QWidget> owner_;
  ProviderContainer& container_;
  std::function<void()> refresh_;
  InstallState state_ = InstallState::idle;
};

// Night theme, nothing to go back to: the word mark, what happened, the install button
// ("update-install"), the failure line, and where to get the program on the web.
class UpdateRequiredScreen : public QWidget {
  Q_OBJECT

 public:
  UpdateRequiredScreen(ProviderContainer& container, UpdateInfo update, QWidget* parent = nullptr);

  InstallState state() const { return installs_.state(); }

 private:
  void refresh();

  UpdateInfo update_;
  Installs installs_;
  QAbstractButton* install_;
  QLabel* failed_;
};

// "update-card": a settings group offering the optional update, or an empty box.
class UpdateCard : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateCard(ProviderContainer& container, QWidget* parent = nullptr);

  InstallState state() const { return installs_.state(); }

 private:
  void follow();
  void refresh();

  ProviderContainer& container_;
  Installs installs_;
  std::optional<UpdateInfo> shown_;
  QVBoxLayout* box_;
  QWidget* group_ = nullptr;
  Subscription updateWatch_;
};

}  // namespace mirelvoss
