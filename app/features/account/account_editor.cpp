/*
 * Saves changes to the signed-in account and shows them before the service has answered. A change
 * is kept as pending under a serial number, and the session gets a callback that lays the pending
 * changes over an account. When the answer comes, the change leaves the pending set; success hands
 * the answer to the session, and failure shows the last confirmed account with the remaining
 * changes on top. The store's generation goes along with these updates.
 */
#include "app/features/account/account_editor.h"

#include <exception>

#include "app/core/log/log.h"
#include "app/core/sync/messages_repo.h"
#include "base/async.h"

namespace mirelvoss {

// Replaces top-level members, but merges an appearance object member by member, so changing one
// setting keeps the others.
MeDto withChange(const MeDto& account, const Json& change) {
  Json json = account.toJson();
  for (const auto& [key, value] : change.items()) {
    if (key == "appearance" && value.is_object()) {
      Json merged = account.appearance.toJson();
      for (const auto& [member, setting] : value.items()) merged[member] = setting;
      json[key] = std::move(merged);
    } else {
      json[key] = value;
    }
  }
  return MeDto::fromJson(std::move(json));
}

std::shared_ptr<AccountEditor> AccountEditor::create(Services services) {
  return std::shared_ptr<AccountEditor>(new AccountEditor(std::move(services)));
}

MeDto AccountEditor::overlay(const MeDto& account) const {
  MeDto result = account;
  for (const auto& [serial, change] : pending_) result = withChange(result, change);
  return result;
}

void AccountEditor::done(std::int64_t serial) {
  pending_.erase(serial);
  // The session keeps the overlay callback until the last pending change is settled.
  if (!pending_.empty()) return;
  if (auto session = services_.session()) session->pendingEdits.reset();
}

QCoro::Task<std::optional<QString>> AccountEditor::save(Json change) {
  // Keeps the editor alive across the awaits below, even if its other owners let go.
  auto self = shared_from_this();
  auto session = services_.session();
  auto store = services_.store();
  const MeDto* now = session ? session->me() : nullptr;
  if (!now || !store) co_return QStringLiteral("error.generic");
  // A copy, because it is still needed after the awaits, when the state behind the pointer may
  // have changed.
  const MeDto shown = *now;
  const std::int64_t g = store->storeGeneration();
  // Changes pending from another store generation are dropped, so that they are not laid over this
  // generation's account.
  if (generation_ != g) {
    pending_.clear();
    generation_ = g;
  }
  const std::int64_t n = ++serial_;
  pending_.emplace(n, change);
  // The session holds this callback, so a strong pointer would keep the editor alive through it.
  // Once the editor is gone, accounts pass unchanged.
  std::weak_ptr<AccountEditor> weak = self;
  session->pendingEdits =
      SessionController::PendingEdits{[weak](const MeDto& account) {
                                        auto alive = weak.lock();
                                        return alive ? alive->overlay(account) : account;
                                      },
                                      g};
  session->show(withChange(shown, change), g);

  // The answer must read as an account; the raw JSON goes on to the session.
  Reader<Json> reader = [](const Json& body) {
    MeDto::fromJson(body);
    return body;
  };
  Json answer;
  try {
    answer = co_await services_.api()->send<Json>(QStringLiteral("PATCH"),
                                                  QStringLiteral("/api/me"), change, reader);
  } catch (const ApiException& e) {
    // Must come before overlay(), or the failed change would be shown again.
    done(n);
    const MeDto& confirmed = session->lastMe() ? *session->lastMe() : shown;
    session->show(overlay(confirmed), g);
    co_return e.status() == 0 ? QStringLiteral("error.offline") : QStringLiteral("error.generic");
  }
  done(n);
  // Answers can arrive out of order: if save 2 is adopted first, the answer to save 1 is skipped,
  // as it would bring back older values.
  if (n > lastAdopted_) {
    lastAdopted_ = n;
    co_await session->adopt(answer, g);
  }
  // Only a reading language that really differs from the one before the save causes a reload, and
  // only in the same store generation; chats are refreshed before messages are read again.
  if (store->storeGeneration() == g && change.contains("readLang") &&
      change["readLang"] != Json(shown.readLang)) {
    co_await services_.refreshChats();
    services_.rereadMessages();
  }
  co_return std::nullopt;
}

const Provider<std::shared_ptr<AccountEditor>> accountEditorProvider("accountEditor", [](Ref ref) {
  ProviderContainer* container = &ref.container();
  // A save resumes after the service's answer, when the container may be gone: every
  // service then reads as signed out.
  auto alive = std::make_shared<bool>(true);
  ref.onDispose([alive] { *alive = false; });
  AccountEditor::Services services;
  // The services read the container when called, so a save gets the session and store of that
  // moment, not those from when the editor was created.
  services.session = [container, alive] {
    return *alive ? container->read(sessionProvider) : nullptr;
  };
  services.store = [container, alive] {
    return *alive ? container->read(sessionStoreProvider) : nullptr;
  };
  services.api = [container, alive] { return *alive ? container->read(apiProvider) : nullptr; };
  services.refreshChats = [container, alive]() -> QCoro::Task<void> {
    if (!*alive) co_return;
    auto chats = container->read(chatsRepoProvider);
    if (!chats) co_return;
    try {
      co_await chats->refresh();
    } catch (...) {
      // The repository logged the failed fetch; the change itself went through.
    }
  };
  services.rereadMessages = [container, alive] {
    if (!*alive) return;
    if (auto messages = container->read(messagesRepoProvider)) messages->reread();
  };
  return AccountEditor::create(std::move(services));
});

}  // namespace mirelvoss
