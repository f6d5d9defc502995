/*
 * Serves the signed-in account's picture and its deletion. handle turns the session into an
 * account, picks the action by path length and method, and converts an ApiError into a reply. The
 * account JSON has two places for a picture: "avatar" for the one in use and "avatarProcessingId"
 * for one not ready yet. setAvatar fills one of them, and mediaChanged later moves a finished
 * upload from the second to the first. Changes are made on a copy of the account and last only
 * once save has stored them.
 */
#include "localservice/account_routes.h"

#include <vector>

#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/db.h"
#include "localservice/uploads.h"

namespace mirelvoss::localservice {

namespace {

// An id that is absent or not text becomes the empty string, which callers take as no picture.
std::string mediaIdIn(const Json& value) {
  const Json& id = json::field(value, "mediaId");
  return id.is_string() ? id.get<std::string>() : std::string();
}

std::string processingIdOf(const Json& me) {
  const Json& id = json::field(me, "avatarProcessingId");
  return id.is_string() ? id.get<std::string>() : std::string();
}

}  // namespace

AccountRoutes::AccountRoutes(Db& db, Accounts& accounts, Uploads& uploads, const ApiRoutes& routes,
                             Hooks hooks)
    : db_(db), accounts_(accounts), uploads_(uploads), routes_(routes), hooks_(std::move(hooks)) {}

// Compares whole paths and ignores the method, so an unsupported method still comes here and gets
// its 405 from handle.
bool AccountRoutes::owns(const HttpRequest& request) {
  const QStringList& path = request.segments;
  return path ==
             QStringList{QStringLiteral("api"), QStringLiteral("me"), QStringLiteral("avatar")} ||
         path == QStringList{QStringLiteral("api"), QStringLiteral("account")};
}

HttpResponse AccountRoutes::handle(const HttpRequest& request) {
  try {
    std::optional<Session> session = routes_.sessionOf(request);
    std::optional<Account> account = session ? accounts_.byId(session->accountId) : std::nullopt;
    // Covers both no session and a session whose account is gone. It precedes the method checks,
    // so a stranger's POST gets 401, not 405.
    if (!account) throw ApiError(401, "unauthorized");
    // Two segments can only be "/api/account" here, which holds as long as the request passed
    // owns.
    if (request.segments.size() == 2) {
      if (request.method != "DELETE") throw ApiError(405, "method_not_allowed");
      return removeAccount(bodyOf(request), *account);
    }
    if (request.method == "PUT") return setAvatar(bodyOf(request), *account);
    if (request.method == "DELETE") return removeAvatar(*account);
    throw ApiError(405, "method_not_allowed");
  } catch (const ApiError& error) {
    return HttpResponse::error(error.status(), error.code());
  }
}

// Works on its own copy, so the fresh view reaches the answer without being stored.
Json AccountRoutes::shownMe(Json me) const {
  const std::string mediaId = mediaIdIn(json::field(me, "avatar"));
  if (!mediaId.empty()) me["avatar"] = uploads_.avatarView(mediaId);
  return me;
}

void AccountRoutes::takeAvatar(Json& me, const std::string& mediaId) {
  const std::string old = mediaIdIn(json::field(me, "avatar"));
  // Choosing the current picture again must not discard it, hence the comparison of ids.
  if (!old.empty() && old != mediaId) uploads_.discard(old);
  me["avatar"] = uploads_.avatarView(mediaId);
  me["avatarProcessingId"] = nullptr;
}

// Stores first, so a listener that reads the account back sees the new record.
void AccountRoutes::save(const Account& account) {
  accounts_.saveMe(account.id, account.me);
  if (hooks_.personChanged) hooks_.personChanged(account.id);
}

HttpResponse AccountRoutes::setAvatar(const Json& body, Account account) {
  const Json& mediaId = json::field(body, "mediaId");
  if (!mediaId.is_string()) throw ApiError(400, "invalid");
  const std::string id = mediaId.get<std::string>();
  // Another account's upload and one that does not exist look the same.
  const std::optional<std::string> state = uploads_.avatarState(id, account.id);
  if (!state) throw ApiError(404, "not_found");
  if (*state == "failed") throw ApiError(400, "invalid");
  const std::string processing = processingIdOf(account.me);
  // A newer choice replaces a pending one: with "p1" pending, a PUT of "p2" discards "p1", while a
  // repeated PUT of "p1" keeps it.
  if (!processing.empty() && processing != id) uploads_.discard(processing);
  if (*state == "ready") {
    takeAvatar(account.me, id);
  } else {
    // The picture in use stays until mediaChanged hears that this one is ready.
    account.me["avatarProcessingId"] = id;
  }
  save(account);
  return HttpResponse::json(200, shownMe(account.me));
}

HttpResponse AccountRoutes::removeAvatar(Account account) {
  // Drops the pending upload as well, and clearing its id below keeps a late result from bringing
  // a picture back.
  for (const std::string& id :
       {mediaIdIn(json::field(account.me, "avatar")), processingIdOf(account.me)}) {
    if (!id.empty()) uploads_.discard(id);
  }
  account.me["avatar"] = nullptr;
  account.me["avatarProcessingId"] = nullptr;
  save(account);
  return HttpResponse::json(200, account.me);
}

void AccountRoutes::mediaChanged(const std::string& mediaId) {
  if (!uploads_.isAvatar(mediaId)) return;
  std::optional<std::string> ownerId =
      db_.query("SELECT owner_id FROM uploads WHERE id = ?1").bind(1, mediaId).textOrNone();
  std::optional<Account> account = ownerId ? accounts_.byId(*ownerId) : std::nullopt;
  // Only the upload the account is waiting for counts. If "p2" has replaced "p1", news of "p1"
  // ends here, as does news of an upload not yet chosen.
  if (!account || processingIdOf(account->me) != mediaId) return;
  const std::optional<std::string> state = uploads_.avatarState(mediaId, account->id);
  // A missing state equals neither text and falls through to the discard below, like a failed one.
  if (state == "processing") return;
  if (state == "ready") {
    takeAvatar(account->me, mediaId);
  } else {
    // A picture that did not decode is dropped; the account keeps the one it had.
    uploads_.discard(mediaId);
    account->me["avatarProcessingId"] = nullptr;
  }
  save(*account);
}

HttpResponse AccountRoutes::removeAccount(const Json& body, const Account& account) {
  // Only the JSON value true will do; a missing field or the text "true" is refused.
  if (json::field(body, "confirm") != true) throw ApiError(400, "invalid");
  if (hooks_.accountGone) hooks_.accountGone(account.id);

  // The account's chats go whole: the other person's side of a conversation with nobody in
  // it is of no use to them, and its media with it.
  std::vector<std::string> media;
  // Finds the account's own uploads and everyone's uploads in its chats. This runs before the
  // deletes because it needs the member rows, and the ids are collected first so that no discard
  // happens while the rows are being read.
  auto rows = db_.query(
      "SELECT id FROM uploads WHERE owner_id = ?1 OR chat_id IN "
      "(SELECT chat_id FROM members WHERE account_id = ?1)");
  for (rows.bind(1, account.id); rows.next();) media.push_back(rows.text(0));
  for (const std::string& id : media) uploads_.discard(id);

  Db::Transaction tx(db_);
  // Chats are chosen through the account's memberships, so they go while those can still be looked
  // up; the account row goes last.
  db_.query("DELETE FROM chats WHERE id IN (SELECT chat_id FROM members WHERE account_id = ?1)")
      .bind(1, account.id)
      .run();
  for (const char* sql :
       {"DELETE FROM messages WHERE sender_id = ?1", "DELETE FROM reactions WHERE account_id = ?1",
        "DELETE FROM hidden WHERE account_id = ?1", "DELETE FROM accounts WHERE id = ?1"})
    db_.query(sql).bind(1, account.id).run();
  // Sign-in codes are keyed by address, not by account id.
  db_.query("DELETE FROM codes WHERE email = ?1").bind(1, account.email).run();
  tx.commit();

  HttpResponse response = HttpResponse::json(200, Json{{"ok", true}});
  // An empty value with Max-Age=0 makes the browser drop the cookie; name and path have to match
  // those of the cookie it holds.
  response.headers.append({"Set-Cookie", QByteArray(ApiRoutes::kCookie) +
                                             "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"});
  return response;
}

}  // namespace mirelvoss::localservice
