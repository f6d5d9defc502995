#pragma once
// The people the user has blocked ("/home/settings/privacy/blocked"), each with an unblock
// button. A person unblocked here leaves the list as soon as the service took it, before the
// list is read again, and stays hidden while the page lives.

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>

#include "base/subscription.h"

namespace mirelvoss {

class GroupedPage;
class ProviderContainer;
struct PersonDto;

class BlockedScreen : public QWidget {
  Q_OBJECT

 public:
  explicit BlockedScreen(ProviderContainer& container, QWidget* parent = nullptr);

 private:
  void refresh();
  QWidget* personRow(const PersonDto& person);
  QCoro::Task<void> unblock(QString userId, QString name);

  ProviderContainer& container_;
  GroupedPage* page_;
  QSet<QString> unblocked_;
  QSet<QString> inFlight_;
  Subscription blockedWatch_;
};

}  // namespace mirelvoss
