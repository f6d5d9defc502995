/*
 * Answers requests for registering a device and for fetching the text of a notification. A
 * session-backed POST stores a row holding the digest of a fresh device key, and a DELETE drops
 * the rows made under that session. A notice request carries no session: its key is digested,
 * matched to a row and resolved to an account, and that account decides what may be shown. Helpers
 * report refusals by throwing ApiError, which handle turns into the response, so they can stop at
 * any depth.
 */
#include "localservice/native_routes.h"

#include "app/gen/json_text.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/calls.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/messages.h"
#include "localservice/notice_texts.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

constexpr char kDeviceScheme[] = "Device ";

// Refuses a missing, non-string or empty value with 400. The result refers into the body, so the
// body must outlive it.
const std::string& requiredText(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    throw ApiError(400, "invalid");
  return value.get_ref<const std::string&>();
}

// Builds the notice that reveals neither sender nor text; messageNotice overwrites title and body
// only when previews are allowed. The tag depends on the chat alone, so two messages of chat c7
// both carry "chat-c7".
Json neutralMessage(const std::string& chatId, const std::string& messageId,
                    const std::string& lang) {
  return Json{{"type", "message"},
              {"chatId", chatId},
              {"messageId", messageId},
              {"title", "Mirelvoss"},
              {"body", noticeText(lang, "notify.newMessage")},
              {"tag", "chat-" + chatId},
              {"url", "/"},
              {"actions", Json{{"reply", noticeText(lang, "notify.reply")},
                               {"placeholder", noticeText(lang, "chat.placeholder")}}},
              {"lang", lang}};
}

// The account's interface language, as one the texts come in.
std::string noticeLangOf(const Account& account) {
  // An account without a string "uiLang" gets English.
  const Json& uiLang = json::field(account.me, "uiLang");
  return languageOfTag(uiLang.is_string() ? uiLang.get_ref<const std::string&>() : "en");
}

}  // namespace

NativeRoutes::NativeRoutes(Db& db, Accounts& accounts, Chats& chats, Messages& messages,
                           const Calls& calls, Clock& clock)
    : db_(db),
      accounts_(accounts),
      chats_(chats),
      messages_(messages),
      calls_(calls),
      clock_(clock) {
  // Runs on each construction. IF NOT EXISTS leaves an existing table as it is, so a column added
  // here would not reach a database that already has the table. The index serves the DELETE by
  // session.
  db_.exec(R"(
    CREATE TABLE IF NOT EXISTS native_devices (
      key_hash TEXT PRIMARY KEY,
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      session_hash TEXT NOT NULL,
      platform TEXT NOT NULL,
      fcm_token TEXT,
      app_version INTEGER,
      created_ms INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS native_devices_by_session ON native_devices (session_hash);)");
}

HttpResponse NativeRoutes::handle(const HttpRequest& request,
                                  const std::optional<Session>& session) {
  try {
    const QStringList& path = request.segments;
    // Exactly three segments are accepted, as in api/native/device.
    if (path.size() != 3) throw ApiError(404, "not_found");
    if (path[2] == QLatin1String("device")) {
      // The method is checked before the session, so a GET without a session gets 405, not 401.
      if (request.method != "POST" && request.method != "DELETE")
        throw ApiError(405, "method_not_allowed");
      if (!session || !accounts_.byId(session->accountId)) throw ApiError(401, "unauthorized");
      if (request.method == "POST") return registerDevice(request, *session);
      // Matches the session, not the account: devices registered under the account's other
      // sessions stay. Deleting when no row matches still answers ok.
      db_.query("DELETE FROM native_devices WHERE session_hash = ?1")
          .bind(1, session->tokenDigest)
          .run();
      return HttpResponse::json(200, Json{{"ok", true}});
    }
    if (path[2] == QLatin1String("notice")) {
      if (request.method != "POST") throw ApiError(405, "method_not_allowed");
      return notice(request);
    }
    throw ApiError(404, "not_found");
  } catch (const ApiError& error) {
    // Only ApiError becomes a response here; any other exception passes on to the caller.
    return HttpResponse::error(error.status(), error.code());
  }
}

std::optional<std::string> NativeRoutes::deviceAccount(const std::string& key) const {
  return db_.query("SELECT account_id FROM native_devices WHERE key_hash = ?1")
      .bind(1, digest(key))
      .textOrNone();
}

HttpResponse NativeRoutes::registerDevice(const HttpRequest& request, const Session& session) {
  const Json body = bodyOf(request);
  const std::string& platform = requiredText(body, "platform");
  std::optional<std::string> token;
  // The token is optional, but once present it must be a non-empty string; otherwise the column
  // stays null.
  if (json::has(body, "fcmToken")) token = requiredText(body, "fcmToken");
  const Json& version = json::field(body, "appVersion");
  // A JSON integer is required: 12 passes, while "12" and 12.0 give 400. All checks come before
  // the insert, so a refused request stores nothing.
  if (!version.is_number_integer()) throw ApiError(400, "invalid");

  // Every registration makes a new key and row, so registering twice in one session leaves two
  // valid keys.
  const std::string key = newToken();
  db_.query(
         "INSERT INTO native_devices (key_hash, account_id, session_hash, platform, fcm_token, "
         "app_version, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, digest(key))
      .bind(2, session.accountId)
      .bind(3, session.tokenDigest)
      .bind(4, platform)
      .bind(5, token)
      .bind(6, version.get<std::int64_t>())
      .bind(7, clock_.nowMs())
      .run();
  // The key leaves in clear only in this answer; a client that loses it has to register again.
  return HttpResponse::json(200, Json{{"deviceKey", key}});
}

HttpResponse NativeRoutes::notice(const HttpRequest& request) {
  const QByteArray authorization = request.header("authorization");
  if (!authorization.startsWith(kDeviceScheme)) throw ApiError(401, "unauthorized");
  // sizeof counts the terminating zero, so 8 - 1 = 7 skips "Device " and "Device abc" yields
  // "abc". The scheme match is case-sensitive.
  const std::optional<std::string> accountId =
      deviceAccount(authorization.mid(int(sizeof(kDeviceScheme)) - 1).toStdString());
  // An unknown key and a key whose account cannot be loaded get the same 401.
  std::optional<Account> account = accountId ? accounts_.byId(*accountId) : std::nullopt;
  if (!account) throw ApiError(401, "unauthorized");

  const Json body = bodyOf(request);
  const Json& kind = json::field(body, "kind");
  if (kind == "message") return HttpResponse::json(200, messageNotice(*account, body));
  if (kind == "call") return HttpResponse::json(200, callNotice(*account, body));
  throw ApiError(400, "invalid");
}

Json NativeRoutes::messageNotice(const Account& account, const Json& body) {
  const std::string& chatId = requiredText(body, "chatId");
  const std::string& messageId = requiredText(body, "messageId");
  // Another account's message, or one named under another chat, is not there for this one.
  const Json view = messages_.viewOf(messageId, account.id);
  if (!view.is_object() || json::field(view, "chatId") != chatId) throw ApiError(404, "gone");

  Json reply = neutralMessage(chatId, messageId, noticeLangOf(account));
  // Must return before the sender and text are filled in, or a hidden preview would leak them.
  if (json::readFlag(json::field(account.me, "lockPreview"))) return reply;

  const Json& text = json::field(view, "body");
  // A message with empty text keeps the neutral line, though its title can still become the
  // sender's name.
  if (text.is_string() && !text.get_ref<const std::string&>().empty()) reply["body"] = text;
  const Json& senderId = json::field(view, "senderId");
  if (senderId.is_string()) {
    if (std::optional<Account> sender = accounts_.byId(senderId.get<std::string>()))
      reply["title"] = sender->displayName();
  }
  return reply;
}

Json NativeRoutes::callNotice(const Account& account, const Json& body) {
  const std::string& callId = requiredText(body, "callId");
  // Only a call that still rings for this account, as the one called, has a notice.
  const std::optional<CallDto> call = calls_.call(callId);
  // The other member of the chat, seen from the caller, is the one called. If A calls B, B gets
  // the notice, while A's own request yields B, differs from A and ends in 404.
  if (!call || call->state != "ringing" ||
      chats_.otherMember(call->chatId, call->callerId) != account.id)
    throw ApiError(404, "gone");

  const std::string lang = noticeLangOf(account);
  std::string title = "Mirelvoss";
  // Hiding previews withholds only the caller's name; the ids, the video flag and the buttons are
  // sent either way.
  if (!json::readFlag(json::field(account.me, "lockPreview"))) {
    if (std::optional<Account> caller = accounts_.byId(call->callerId))
      title = caller->displayName();
  }
  return Json{{"type", "call"},
              {"callId", call->id},
              {"chatId", call->chatId},
              {"video", call->video},
              {"title", title},
              {"body", noticeText(lang, "call.incoming")},
              {"tag", "call:" + call->id},
              {"url", "/"},
              {"actions", Json{{"open", noticeText(lang, "call.accept")},
                               {"decline", noticeText(lang, "call.decline")}}},
              {"lang", lang}};
}

}  // namespace mirelvoss::localservice
