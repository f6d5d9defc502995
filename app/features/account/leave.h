#pragma once
// Leaving the account: logging out, or deleting the account at the service and then logging
// out. Both confirm first and end in the leaver, which forgets this device at the service,
// clears the application's desktop notifications, ends the session, closes the chat list and
// the sync engine, and wipes everything stored locally.
//
//   new LogoutButton(container, "consent-logout");          // asks, then leaves
//   co_await deleteAccount(this, container);                // asks, DELETE /api/account, leaves

#include <functional>

#include <QCoro/QCoroTask>

#include "app/features/common/ui.h"
#include "base/provider.h"

namespace mirelvoss {

// The leave sequence, with everything it needs taken when it is made: once the session ends
// the providers no longer hand those out. Never fails.
using Leaver = std::function<QCoro::Task<void>()>;
Leaver leaver(ProviderContainer& container);

// Asks to log out; leaves when the user confirms.
QCoro::Task<void> logOut(QWidget* context, ProviderContainer& container);
// Asks (in the danger colour) to delete the account; on confirmation sends DELETE
// "/api/account" and leaves. A failure is toasted while the context lives, and nothing else
// happens.
QCoro::Task<void> deleteAccount(QWidget* context, ProviderContainer& container);

// "me.logout", running logOut.
class LogoutButton : public GhostButton {
  Q_OBJECT

 public:
  LogoutButton(ProviderContainer& container, const QString& key, QWidget* parent = nullptr);
};

// "me.deleteAccount", running deleteAccount.
class DeleteAccountButton : public GhostButton {
  Q_OBJECT

 public:
  DeleteAccountButton(ProviderContainer& container, const QString& key, QWidget* parent = nullptr);
};

}  // namespace mirelvoss
