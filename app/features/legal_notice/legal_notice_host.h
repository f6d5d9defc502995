#pragma once
// Around the signed-in application: shows the child, and each time the session is ready asks
// about the legal notices the service lists for the account, once per account and list in a
// run: a dialog about updated documents (each marked seen at the service), then the question
// about sensitive data (its answer sent, toasted, and the session checked again).

#include <memory>
#include <set>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/gen/api.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

// The notice lists already handled in this run, in memory only.
class ShownNotices {
 public:
  // True only for the first call with the key.
  bool take(const QString& key) { return keys_.insert(key).second; }

 private:
  std::set<QString> keys_;
};

extern const Provider<std::shared_ptr<ShownNotices>> shownNoticesProvider;

class LegalNoticeHost : public QWidget {
  Q_OBJECT

 public:
  explicit LegalNoticeHost(QWidget* child, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow(ProviderContainer& container);
  QCoro::Task<void> maybeAsk(MeDto account);
  QCoro::Task<void> askSensitive();

  ProviderContainer* container_ = nullptr;
  Subscription sessionWatch_;
};

}  // namespace mirelvoss
