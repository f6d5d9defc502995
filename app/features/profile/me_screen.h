#pragma once
// The own profile at "/home/settings/me": the display name and the about text, saved together
// and taken back as the service stored them; the photo, changed or removed at once; and the
// username, shown only. Every answer is handed to the session under the store generation read
// before its request, so one that arrives after a change of account is dropped.

#include <optional>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/gen/api.h"
#include "base/provider.h"
#include "base/subscription.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace mirelvoss {

class GhostButton;
class GroupedPage;
class GroupRow;
class PillButton;

class MeScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kNameMax = 40;

  explicit MeScreen(ProviderContainer& container, QWidget* parent = nullptr);
  ~MeScreen() override;

  bool saving() const { return saving_; }
  bool photoBusy() const { return photoBusy_; }
  // Whether the fields differ from the account (and the name is not blank).
  bool changed() const;

 private:
  void build(const MeDto& account);
  void refresh();
  const MeDto* shown() const;
  QCoro::Task<void> save();
  QCoro::Task<void> choosePhoto();
  QCoro::Task<void> pick();
  QCoro::Task<void> remove();

  ProviderContainer& container_;
  std::optional<MeDto> start_;
  bool saving_ = false;
  bool photoBusy_ = false;

  GroupedPage* page_ = nullptr;
  QWidget* avatarSlot_ = nullptr;
  QWidget* ring_ = nullptr;
  QString avatarName_;
  GhostButton* photo_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* bio_ = nullptr;
  QLabel* count_ = nullptr;
  PillButton* save_ = nullptr;
  QLabel* username_ = nullptr;
  GroupRow* usernameRow_ = nullptr;
  Subscription sessionWatch_;
};

}  // namespace mirelvoss
