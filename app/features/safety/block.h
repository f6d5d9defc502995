#pragma once
// Blocking and unblocking the other person of a chat: one operation for every place that
// offers it (the chat's blocked bar, the person page, the blocked people page). Blocking asks
// first; unblocking does not. After a change the service took, everything that shows a block
// reads it again, also when the asking screen has gone meanwhile.
//
//   QPointer<Bar> self(this);
//   const bool done = co_await changeBlock(this, *container, false, name, userId);
//   if (self) self->setBusy(false);
//
//   blockChanged(*container, container->read(chatsRepoProvider));  // after a report that blocked

#include <memory>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace mirelvoss {

class ChatsRepo;
class ProviderContainer;

// Sends POST "/api/block" {"userId", "blocked"}: true when the service took the change. With
// blocked true it first asks the danger confirmation ("confirm.block.*" with the name) and
// answers false, sending nothing, unless the user confirms. A refusal toasts its failure key
// and answers false. On success it toasts "toast.blocked" or "toast.unblocked" while the
// context lives, then runs blockChanged. The container must outlive the call.
QCoro::Task<bool> changeBlock(QWidget* context, ProviderContainer& container, bool blocked,
                              QString name, QString userId);

// Makes every chat profile and the blocked list read again and starts a refresh of the chat list
// (when there is a repository) without waiting for it.
void blockChanged(ProviderContainer& container, std::shared_ptr<ChatsRepo> chats);

}  // namespace mirelvoss
