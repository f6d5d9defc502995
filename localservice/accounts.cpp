/*
 * Stores accounts and sessions in the database and reads them back. An account row has a few
 * columns for lookup plus the whole record as JSON, and Account's getters read that JSON at each
 * call. The user name is in both places, and saveMe keeps the two in step. Signing in passes
 * through openSession, which returns a token and stores its digest with an expiry; session and
 * sessionAlive then match digest and time against the clock.
 */
#include "localservice/accounts.h"

#include <QString>

#include "app/gen/api.h"
#include "app/gen/json_text.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/db.h"
#include "localservice/ids.h"

namespace mirelvoss::localservice {

namespace {

// Fills the typed record and converts it, so that a new account has the same JSON shape as the
// wire.
Json defaultMe(const std::string& id, const NewAccount& account, const std::string& now) {
  MeDto me;
  me.id = id;
  me.username = account.username;
  me.displayName = account.displayName.empty() ? account.username : account.displayName;
  me.uiLang = account.lang;
  me.readLang = account.lang;
  me.showSeen = true;
  me.showOnline = true;
  me.appearance = {.theme = {"mixed"},
                   .accent = {"base"},
                   .appAccent = {"base"},
                   .textSize = 16,
                   .bubbleRadius = 17,
                   .motion = std::nullopt,
                   .bigEmoji = true,
                   .haptics = true};
  me.voice = {{"female"}, {"adult"}, {"warm"}, {"es"}, {"br"}};
  me.callPrefs = {{"both"}, {"back"}};
  // These three entries make mayUseApp false until the list is emptied; access itself starts as
  // ok.
  if (!account.consented) me.consent.required = {{"age"}, {"terms"}, {"privacy"}};
  me.consent.ai = true;
  if (account.sensitive) me.consent.sensitiveSince = now;
  me.access = {AccessOk{}};
  me.ageCheck = {"none"};
  me.onboarded = account.onboarded;
  return me.toJson();
}

// Reads columns by position, so the SELECT lists of byId and byEmail must keep the order id,
// email, username, me, scripted.
Account accountFrom(const Query& row) {
  return Account{.id = row.text(0),
                 .email = row.text(1),
                 .username = row.text(2),
                 .me = decodeJson(row.text(3)),
                 .scripted = row.integer(4) != 0};
}

// A missing or non-text member reads as empty instead of failing.
std::string textMember(const Json& me, const char* key) {
  const Json& value = json::field(me, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::string Account::readLang() const {
  return textMember(me, "readLang");
}
std::string Account::displayName() const {
  return textMember(me, "displayName");
}
bool Account::showSeen() const {
  return json::readFlag(json::field(me, "showSeen"));
}
bool Account::showOnline() const {
  return json::readFlag(json::field(me, "showOnline"));
}

// A missing or non-array "required" counts as nothing owed. Access "ok" with required ["terms"]
// gives false, and with [] true.
bool Account::mayUseApp() const {
  const Json& access = json::field(me, "access");
  const Json& required = json::field(json::field(me, "consent"), "required");
  return json::field(access, "kind") == "ok" && (!required.is_array() || required.empty());
}

Accounts::Accounts(Db& db, Clock& clock) : db_(db), clock_(clock) {}

// Folding twice changes nothing, so byEmail can fold an address that create has already folded.
std::string Accounts::foldEmail(const std::string& email) {
  return QString::fromStdString(email).trimmed().toLower().toStdString();
}

std::string Accounts::create(const NewAccount& account) {
  const std::string email = foldEmail(account.email);
  // The address is tested first, so when both are taken the answer is "email_taken".
  if (byEmail(email)) throw ApiError(409, "email_taken");
  if (usernameTaken(account.username)) throw ApiError(409, "username_taken");
  const std::string id = newId();
  // The id goes into its column and into the record, and both must agree.
  db_.query("INSERT INTO accounts (id, email, username, me, scripted) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, id)
      .bind(2, email)
      .bind(3, account.username)
      .bind(4, defaultMe(id, account, isoTime(clock_.nowMs())).dump())
      .bind(5, account.scripted)
      .run();
  return id;
}

std::optional<Account> Accounts::byId(const std::string& id) const {
  auto row = db_.query("SELECT id, email, username, me, scripted FROM accounts WHERE id = ?1");
  row.bind(1, id);
  if (!row.next()) return std::nullopt;
  return accountFrom(row);
}

std::optional<Account> Accounts::byEmail(const std::string& email) const {
  auto row = db_.query("SELECT id, email, username, me, scripted FROM accounts WHERE email = ?1");
  row.bind(1, foldEmail(email));
  if (!row.next()) return std::nullopt;
  return accountFrom(row);
}

// Compares exactly as given, so the caller has to pass the name already folded.
bool Accounts::usernameTaken(const std::string& username) const {
  return db_.query("SELECT 1 FROM accounts WHERE username = ?1").bind(1, username).next();
}

std::vector<std::string> Accounts::scriptedIds() const {
  std::vector<std::string> ids;
  for (auto row = db_.query("SELECT id FROM accounts WHERE scripted = 1"); row.next();)
    ids.push_back(row.text(0));
  return ids;
}

// Copies the user name out of the record, so a rename also reaches the column that usernameTaken
// searches. Address and scripted flag stay as they were, and an unknown id changes no row.
void Accounts::saveMe(const std::string& id, const Json& me) {
  db_.query("UPDATE accounts SET me = ?2, username = ?3 WHERE id = ?1")
      .bind(1, id)
      .bind(2, me.dump())
      .bind(3, textMember(me, "username"))
      .run();
}

std::string Accounts::openSession(const std::string& accountId) {
  std::string token = newToken();
  // Each sign-in clears out the expired sessions of all accounts. The <= here complements the > in
  // the lookups: a session whose expiry equals the present moment is already dead in both.
  db_.query("DELETE FROM sessions WHERE expires_ms <= ?1").bind(1, clock_.nowMs()).run();
  db_.query("INSERT INTO sessions (token_hash, account_id, expires_ms) VALUES (?1, ?2, ?3)")
      .bind(1, digest(token))
      .bind(2, accountId)
      .bind(3, clock_.nowMs() + kSessionMs)
      .run();
  // The caller must pass the token on now, as it cannot be recovered from the digest.
  return token;
}

std::optional<Session> Accounts::session(const std::string& token) const {
  // No cookie value means no session, without asking the database.
  if (token.empty()) return std::nullopt;
  std::string tokenDigest = digest(token);
  auto row = db_.query("SELECT account_id FROM sessions WHERE token_hash = ?1 AND expires_ms > ?2");
  row.bind(1, tokenDigest).bind(2, clock_.nowMs());
  if (!row.next()) return std::nullopt;
  // Handing back the digest lets a caller check again later through sessionAlive without keeping
  // the token.
  return Session{row.text(0), tokenDigest};
}

bool Accounts::sessionAlive(const std::string& tokenDigest) const {
  return db_.query("SELECT 1 FROM sessions WHERE token_hash = ?1 AND expires_ms > ?2")
      .bind(1, tokenDigest)
      .bind(2, clock_.nowMs())
      .next();
}

// A token that matches no session deletes nothing and is not an error.
void Accounts::closeSession(const std::string& token) {
  db_.query("DELETE FROM sessions WHERE token_hash = ?1").bind(1, digest(token)).run();
}

}  // namespace mirelvoss::localservice
