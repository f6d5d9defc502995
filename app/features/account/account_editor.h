#pragma once
// The one way the settings pages change the account. A change is shown at once (the session
// publishes the account with it laid over) and sent with PATCH /api/me; the service's answer
// then replaces the shown account unless a newer answer was adopted already. Changes still
// unanswered stay laid over every account the session publishes, so a switch never flickers
// back while the service works on it. A refused change is taken back and reported as a key.
//
//   auto editor = container.read(accountEditorProvider);
//   std::optional<QString> error = co_await editor->save(Json{{"showSeen", false}});
//   if (error) toast(*error);                     // "error.offline" or "error.generic"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/gen/api.h"
#include "base/provider.h"

namespace mirelvoss {

// The account with the change's members in place of its own; under "appearance" a map is
// merged member by member into the account's appearance. Pure.
MeDto withChange(const MeDto& account, const Json& change);

class AccountEditor : public std::enable_shared_from_this<AccountEditor> {
 public:
  // What the editor reads afresh on every save: the session may be rebuilt meanwhile.
  struct Services {
    std::function<std::shared_ptr<SessionController>()> session;
    std::function<std::shared_ptr<SessionStore>()> store;
    std::function<std::shared_ptr<Api>()> api;
    // Fetch the chat list again and sync every chat's messages again, for a new reading
    // language; each does nothing while signed out.
    std::function<QCoro::Task<void>()> refreshChats;
    std::function<void()> rereadMessages;
  };

  static std::shared_ptr<AccountEditor> create(Services services);

  // Nothing when the service took the change; "error.offline" (no answer) or "error.generic"
  // otherwise, and "error.generic" at once, sending nothing, when no account is shown.
  QCoro::Task<std::optional<QString>> save(Json change);
  // Every pending change laid over the account, oldest first.
  MeDto overlay(const MeDto& account) const;

  std::int64_t serial() const { return serial_; }
  std::int64_t lastAdopted() const { return lastAdopted_; }
  int pendingCount() const { return static_cast<int>(pending_.size()); }

 private:
  explicit AccountEditor(Services services) : services_(std::move(services)) {}
  void done(std::int64_t serial);

  Services services_;
  std::int64_t serial_ = 0;
  std::int64_t lastAdopted_ = 0;
  std::map<std::int64_t, Json> pending_;  // serials only grow: key order is send order
  std::optional<std::int64_t> generation_;
};

// One editor per container, never disposed while the container lives.
extern const Provider<std::shared_ptr<AccountEditor>> accountEditorProvider;

}  // namespace mirelvoss
