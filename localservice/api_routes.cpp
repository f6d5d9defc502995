/*
 * Answers the requests under /api. handle() picks the route from the path segments; auth and the
 * native hook come first, as they run without a signed-in account, and the rest go from cookie to
 * session to account before me, consent or chats sees them. A refusal is thrown as ApiError at
 * whatever depth it arises and becomes a response in the one catch of handle(). Changes are made
 * on a copy of the account's JSON that reaches the store through saveMe after its checks, so a
 * refused request leaves the stored account as it was.
 */
#include "localservice/api_routes.h"

#include <QRegularExpression>
#include <QString>

#include "app/gen/api.h"
#include "app/gen/json_text.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/chats.h"
#include "localservice/ids.h"
#include "localservice/sign_in.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

constexpr int kMaxDisplayName = 64;  // UTF-16 code units
// Measured with QString::size() like the name, so an emoji outside the basic plane takes two of
// the 500.
constexpr int kMaxBio = 500;

QByteArray sessionCookie(const std::string& token) {
  // Max-Age counts seconds while the session length is kept in milliseconds: 86,400,000 ms would
  // give 86400.
  return QByteArray(ApiRoutes::kCookie) + '=' + QByteArray::fromStdString(token) +
         "; Path=/; Max-Age=" + QByteArray::number(Accounts::kSessionMs / 1000) +
         "; HttpOnly; SameSite=Lax";
}

QByteArray deletedCookie() {
  // Name and Path must match those of sessionCookie, or the browser keeps the old cookie beside
  // this one; Max-Age=0 makes it expire at once.
  return QByteArray(ApiRoutes::kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax";
}

Json okJson() {
  return Json{{"ok", true}};
}

// Takes one of Json's is_... tests as a member pointer and returns the same value, so that check
// and use fit in one expression. The result refers to the argument and lives no longer than it.
const Json& requireKind(const Json& value, bool (Json::*test)() const noexcept) {
  if (!(value.*test)()) throw ApiError(400, "invalid");
  return value;
}

// The account with one change of PATCH /api/me applied; fails with ApiError.
void applyChange(Json& me, const std::string& key, const Json& value, const Accounts& accounts) {
  // Edits the caller's copy one key at a time. A throw may leave that copy half changed, but the
  // caller saves only after the last key, so a PATCH applies whole or not at all.
  if (key == "displayName") {
    // Trimmed before it is measured: a name of spaces alone counts as empty, and the trimmed form
    // is what gets stored.
    QString name =
        QString::fromStdString(requireKind(value, &Json::is_string).get<std::string>()).trimmed();
    if (name.isEmpty() || name.size() > kMaxDisplayName) throw ApiError(400, "invalid");
    me[key] = name.toStdString();
  } else if (key == "bio") {
    // Unlike the name, the bio is neither trimmed nor required to hold text, so an empty one
    // clears it.
    const std::string& bio = requireKind(value, &Json::is_string).get_ref<const std::string&>();
    if (QString::fromStdString(bio).size() > kMaxBio) throw ApiError(400, "invalid");
    me[key] = bio;
  } else if (key == "uiLang" || key == "readLang") {
    if (!value.is_string() || !isLanguage(value.get<std::string>())) throw ApiError(400, "invalid");
    me[key] = value;
  } else if (key == "showSeen" || key == "showOnline" || key == "lockPreview") {
    me[key] = requireKind(value, &Json::is_boolean);
  } else if (key == "username") {
    // The pattern lets an empty or short name through on purpose of the answer: "ab" is told
    // "username_short" further down, while "Ab" is "invalid" here.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]*$"));
    const std::string& name = requireKind(value, &Json::is_string).get_ref<const std::string&>();
    if (!pattern.match(QString::fromStdString(name)).hasMatch() || name.size() > 20)
      throw ApiError(400, "invalid");
    // The user name is chosen during setup and fixed once it is over.
    if (name != json::field(me, "username") && json::field(me, "onboarded") == true)
      throw ApiError(409, "locked");
    // This test also meets an unchanged name, whereas the lock and the lookup for a taken name
    // skip it, so sending the present name again cannot fail as locked or taken.
    if (name.size() < 3) throw ApiError(400, "username_short");
    if (name != json::field(me, "username") && accounts.usernameTaken(name))
      throw ApiError(409, "username_taken");
    me[key] = name;
  } else if (key == "appearance") {
    // Members of the appearance are merged into it; the rest replace whole members.
    for (const auto& [member, memberValue] : requireKind(value, &Json::is_object).items())
      me["appearance"][member] = memberValue;
  } else if (key == "voice" || key == "callPrefs") {
    me[key] = requireKind(value, &Json::is_object);
  } else if (key == "seenAiVoice") {
    // The flat key of the request is stored nested, as aiVoice within seen.
    me["seen"]["aiVoice"] = requireKind(value, &Json::is_boolean);
  } else {
    // One unknown key refuses the whole PATCH. That includes "onboarded" and "consent", which
    // change only through routes of their own.
    throw ApiError(400, "invalid");
  }
}

// Drops each entry equal to kind and keeps the order of the others. A list that is no array, such
// as the null that operator[] makes for a missing member, is left alone.
void removeKind(Json& list, const std::string& kind) {
  if (!list.is_array()) return;
  Json kept = Json::array();
  for (const Json& item : list) {
    if (item != kind) kept.push_back(item);
  }
  list = std::move(kept);
}

}  // namespace

Json bodyOf(const HttpRequest& request) {
  try {
    // The view points into the request's body, whose length is passed along, so the text need not
    // end in a zero byte.
    Json body = decodeJson(std::string_view(request.body.constData(), request.body.size()));
    if (!body.is_object()) throw ApiError(400, "invalid");
    return body;
  } catch (const json::FormatError&) {
    // Only the parser's error is translated here; the ApiError thrown above for a body that is no
    // object passes through this handler untouched.
    throw ApiError(400, "invalid");
  }
}

// The references are kept, so the four services must outlive this object. Each hook may be left
// empty, as it is tested before it is called.
ApiRoutes::ApiRoutes(Accounts& accounts, SignIn& signIn, Chats& chats, Clock& clock, Hooks hooks)
    : accounts_(accounts),
      signIn_(signIn),
      chats_(chats),
      clock_(clock),
      hooks_(std::move(hooks)) {}

std::optional<Session> ApiRoutes::sessionOf(const HttpRequest& request) const {
  // A missing cookie and a token without a session both come back as nullopt, so callers cannot
  // tell them apart.
  std::optional<QByteArray> token = request.cookie(kCookie);
  if (!token) return std::nullopt;
  return accounts_.session(token->toStdString());
}

HttpResponse ApiRoutes::handle(const HttpRequest& request) {
  try {
    const QStringList& path = request.segments;
    if (path.size() < 2 || path[0] != QLatin1String("api")) throw ApiError(404, "not_found");
    if (path[1] == QLatin1String("auth") && path.size() == 3) {
      // The method is tested before the action, so a GET of an unknown action answers 405, not
      // 404.
      if (request.method != "POST") throw ApiError(405, "method_not_allowed");
      return auth(request, path[2]);
    }
    // The hook gets the session as an optional and decides itself what to do without one. When no
    // hook is set, the path falls through to the 404 below.
    if (path[1] == QLatin1String("native") && hooks_.native)
      return hooks_.native(request, sessionOf(request));

    // Unknown paths are turned away before the session is looked up: /api/chats/1/x answers 404
    // even to a caller who is not signed in.
    const bool known = (path[1] == QLatin1String("me") && path.size() <= 3) ||
                       (path[1] == QLatin1String("consent") && path.size() == 2) ||
                       (path[1] == QLatin1String("chats") && path.size() <= 3);
    if (!known) throw ApiError(404, "not_found");
    std::optional<Session> session = sessionOf(request);
    // A session may still be found when its account is not; that also ends in 401.
    std::optional<Account> account = session ? accounts_.byId(session->accountId) : std::nullopt;
    if (!account) throw ApiError(401, "unauthorized");

    if (path[1] == QLatin1String("me")) return me(request, *account);
    if (path[1] == QLatin1String("consent")) {
      if (request.method != "POST") throw ApiError(405, "method_not_allowed");
      return consent(bodyOf(request), *account);
    }
    return chats(request, *account);
  } catch (const ApiError& error) {
    return HttpResponse::error(error.status(), error.code());
  }
}

HttpResponse ApiRoutes::auth(const HttpRequest& request, const QString& action) {
  if (action == QLatin1String("request")) {
    signIn_.requestCode(bodyOf(request));
    return HttpResponse::json(200, okJson());
  }
  if (action == QLatin1String("verify")) {
    Verified verified = signIn_.verify(bodyOf(request));
    HttpResponse response = HttpResponse::json(
        200, Json{{"ok", true}, {"isNew", verified.isNew}, {"onboarded", verified.onboarded}});
    // The token travels in the cookie alone; the body only tells the client which step comes next.
    response.headers.append({"Set-Cookie", sessionCookie(verified.token)});
    return response;
  }
  if (action == QLatin1String("logout")) {
    if (std::optional<QByteArray> token = request.cookie(kCookie)) {
      // The session is read before it is closed, because the hook needs its tokenDigest
      // afterwards. Without a valid session the answer is still ok and still deletes the cookie,
      // so signing out twice does no harm.
      if (std::optional<Session> session = accounts_.session(token->toStdString())) {
        accounts_.closeSession(token->toStdString());
        if (hooks_.sessionEnded) hooks_.sessionEnded(session->tokenDigest);
      }
    }
    HttpResponse response = HttpResponse::json(200, okJson());
    response.headers.append({"Set-Cookie", deletedCookie()});
    return response;
  }
  throw ApiError(404, "not_found");
}

HttpResponse ApiRoutes::me(const HttpRequest& request, const Account& account) {
  const QStringList& path = request.segments;
  if (path.size() == 3) {
    if (path[2] != QLatin1String("onboarded")) throw ApiError(404, "not_found");
    if (request.method != "POST") throw ApiError(405, "method_not_allowed");
    Json me = account.me;
    // From here on applyChange answers a different user name with 409 "locked".
    me["onboarded"] = true;
    accounts_.saveMe(account.id, me);
    return HttpResponse::json(200, okJson());
  }
  if (request.method == "GET") return HttpResponse::json(200, shownMe(account.me));
  if (request.method != "PATCH") throw ApiError(405, "method_not_allowed");

  Json me = account.me;
  const Json change = bodyOf(request);
  for (const auto& [key, value] : change.items()) applyChange(me, key, value, accounts_);
  // The changed account must still read as one; written back through the record, it keeps
  // only the members the record has.
  try {
    // applyChange tests appearance, voice and callPrefs only for being objects; what stands inside
    // them is read here.
    me = MeDto::fromJson(me).toJson();
  } catch (const json::FormatError&) {
    throw ApiError(400, "invalid");
  }
  // Saved before the hook runs, so that whoever it informs can already read the new state.
  accounts_.saveMe(account.id, me);
  if (hooks_.personChanged) hooks_.personChanged(account.id);
  // The hook's changes go into the answer only; what was saved above is the account without them.
  return HttpResponse::json(200, shownMe(std::move(me)));
}

Json ApiRoutes::shownMe(Json me) const {
  return hooks_.shownMe ? hooks_.shownMe(std::move(me)) : me;
}

HttpResponse ApiRoutes::consent(const Json& body, Account account) {
  // A reference into the by-value account: the edits below show up both in what is saved and in
  // the answer. The body is read as one of three forms, the first match winning: "seen", then
  // "sensitiveNotice", then the sign-up answers.
  Json& consent = account.me["consent"];
  const std::string now = isoTime(clock_.nowMs());
  if (const Json& seen = json::field(body, "seen"); !seen.is_null()) {
    if (!seen.is_string()) throw ApiError(400, "invalid");
    removeKind(consent["notice"], seen.get<std::string>());
  } else if (const Json& notice = json::field(body, "sensitiveNotice"); !notice.is_null()) {
    if (notice != "accept" && notice != "withdraw") throw ApiError(400, "invalid");
    // Accepting stores the present time, also over an earlier one; withdrawing stores null.
    consent["sensitiveSince"] = notice == "accept" ? Json(now) : Json();
    removeKind(consent["notice"], "sensitive");
  } else {
    // The sign-up answers: the three required consents, exactly true, and the optional one.
    for (const char* kind : {"age", "terms", "privacy"}) {
      if (json::field(body, kind) != true) throw ApiError(400, "consent_missing");
    }
    consent["required"] = Json::array();
    const bool sensitive = json::readFlag(json::field(body, "sensitive"));
    consent["sensitiveSince"] = sensitive ? Json(now) : Json();
  }
  accounts_.saveMe(account.id, account.me);
  return HttpResponse::json(200, Json{{"ok", true}, {"consent", consent}});
}

void requireAppUse(const Account& account) {
  if (account.mayUseApp()) return;
  // mayUseApp() has already said no. If access itself is "ok", consent is what is lacking; any
  // other kind counts as restricted.
  const bool owesConsent = json::field(json::field(account.me, "access"), "kind") == "ok";
  throw ApiError(403, owesConsent ? "consent_required" : "restricted");
}

bool withinLimit(std::deque<std::int64_t>& times, std::int64_t nowMs, std::int64_t windowMs,
                 int burst) {
  while (!times.empty() && times.front() <= nowMs - windowMs) times.pop_front();
  // Refused attempts are not recorded and so do not prolong the wait. With a window of 60000, a
  // burst of 3 and times 0, 1000 and 2000, an attempt at 59999 is refused; at 60000 the entry 0
  // has dropped out and the attempt counts. Times are expected in rising order, as only the front
  // is checked for age.
  if (int(times.size()) >= burst) return false;
  times.push_back(nowMs);
  return true;
}

// Takes the same steps as handle() but lets ApiError out to the caller, who has to turn it into an
// answer.
std::string ApiRoutes::appUserOf(const HttpRequest& request) const {
  std::optional<Session> session = sessionOf(request);
  std::optional<Account> account = session ? accounts_.byId(session->accountId) : std::nullopt;
  if (!account) throw ApiError(401, "unauthorized");
  requireAppUse(*account);
  return account->id;
}

HttpResponse ApiRoutes::chats(const HttpRequest& request, const Account& account) {
  // Only a single chat can be patched; PATCH on the list itself answers 405.
  const bool mute = request.method == "PATCH" && request.segments.size() == 3;
  if (request.method != "GET" && !mute) throw ApiError(405, "method_not_allowed");
  requireAppUse(account);
  if (mute) {
    const Json body = bodyOf(request);
    const Json& muted = json::field(body, "muted");
    if (!muted.is_boolean()) throw ApiError(400, "invalid");
    // On success the code runs on to the profile below, so the answer is read after the change.
    if (!chats_.setMuted(request.segments[2].toStdString(), account.id, muted.get<bool>()))
      throw ApiError(404, "not_found");
  }
  if (request.segments.size() == 2) return HttpResponse::json(200, chats_.list(account.id));
  // Another account's chat and a chat that does not exist look the same.
  std::optional<Json> profile = chats_.profile(request.segments[2].toStdString(), account.id);
  if (!profile) throw ApiError(404, "not_found");
  return HttpResponse::json(200, *profile);
}

}  // namespace mirelvoss::localservice
