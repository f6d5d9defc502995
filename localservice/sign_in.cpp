/*
 * Signs people in by a six-digit code and creates the account at the first successful check.
 * requestCode() validates the ask and stores a row under the folded address with the digest of the
 * code, its expiry, a count of tries and, for a new user, the name and invite. verify() reads that
 * row back, so name and invite come from the first call, not the second; it then deletes the row
 * and opens a session.
 */
#include "localservice/sign_in.h"

#include <cstdio>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include "base/clock.h"
#include "localservice/accounts.h"
#include "localservice/api_error.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/service_log.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

constexpr std::size_t kMaxEmail = 254;

// An absent field reads as empty, and the callers decide whether empty will do; a value that is
// not a string is refused.
std::string readText(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (value.is_null()) return {};
  if (!value.is_string()) throw ApiError(400, "invalid");
  return value.get<std::string>();
}

bool looksLikeMail(const std::string& email) {
  static const QRegularExpression pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
  return email.size() <= kMaxEmail && pattern.match(QString::fromStdString(email)).hasMatch();
}

bool isUsername(const std::string& name) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{3,20}$"));
  return pattern.match(QString::fromStdString(name)).hasMatch();
}

// The ask's fields that matter: the folded address and, for a sign-up, name and invite.
struct Ask {
  std::string email;
  std::string username;
  std::string invite;
  std::string uiLang;
};

Ask readAsk(const Json& body) {
  if (!body.is_object()) throw ApiError(400, "invalid");
  Ask ask{Accounts::foldEmail(readText(body, "email")), readText(body, "username"),
          readText(body, "invite"), readText(body, "uiLang")};
  if (!looksLikeMail(ask.email)) throw ApiError(400, "invalid_mail");
  return ask;
}

}  // namespace

SignIn::SignIn(Db& db, Accounts& accounts, Clock& clock, bool rememberCodes)
    : db_(db), accounts_(accounts), clock_(clock), rememberCodes_(rememberCodes) {}

void SignIn::requestCode(const Json& body) {
  Ask ask = readAsk(body);
  const std::int64_t now = clock_.nowMs();
  if (!accounts_.byEmail(ask.email)) {
    // A new user: the ask must carry a usable name and invite.
    if (ask.username.empty() && ask.invite.empty()) throw ApiError(400, "invite_required");
    // Tested before the pattern so that a short name gets its own error: "ab" is username_short,
    // while "Anna", with its capital, is invalid.
    if (ask.username.size() < 3) throw ApiError(400, "username_short");
    if (!isUsername(ask.username)) throw ApiError(400, "invalid");
    if (accounts_.usernameTaken(ask.username)) throw ApiError(409, "username_taken");
    if (ask.invite.empty()) throw ApiError(400, "invite_required");
    if (!db_.query("SELECT 1 FROM invites WHERE code = ?1").bind(1, ask.invite).next())
      throw ApiError(400, "invite_invalid");
  } else {
    // For a known address both are dropped and stored as NULL, so that verify() can tell a sign-in
    // from a sign-up.
    ask.username.clear();
    ask.invite.clear();
  }
  auto last =
      db_.query("SELECT sent_ms FROM codes WHERE email = ?1").bind(1, ask.email).intOrNone();
  // A new code may be asked for again once exactly kResendMs have passed.
  if (last && now - *last < kResendMs) throw ApiError(400, "too_soon");

  // Six digits and the closing zero byte. bounded() stays below 1,000,000, so the number fits, and
  // 42 becomes "000042".
  char code[7];
  std::snprintf(code, sizeof code, "%06u", QRandomGenerator::system()->bounded(1'000'000u));
  auto optional = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  // The new row takes the place of an earlier one for the address, so the old code stops working
  // and the tries start again from 0.
  db_.query(
         "INSERT OR REPLACE INTO codes (email, code_hash, sent_ms, expires_ms, tries, username, "
         "invite, ui_lang) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7)")
      .bind(1, ask.email)
      .bind(2, digest(code))
      .bind(3, now)
      .bind(4, now + kCodeMs)
      .bind(5, optional(ask.username))
      .bind(6, optional(ask.invite))
      .bind(7, languageOfTag(ask.uiLang))
      .run();
  if (rememberCodes_) lastCodes_[ask.email] = code;
  // The console is this service's mail.
  serviceLog(QStringLiteral("auth"),
             QStringLiteral("code for %1: %2")
                 .arg(logSafe(QString::fromStdString(ask.email)), QString::fromLatin1(code)));
}

Verified SignIn::verify(const Json& body) {
  Ask ask = readAsk(body);
  const std::string code = readText(body, "code");
  auto row = db_.query(
      "SELECT code_hash, expires_ms, tries, username, invite, ui_lang FROM codes WHERE email = ?1");
  row.bind(1, ask.email);
  // No row is reported like an outdated code, so a code sent again after a successful sign-in
  // gives "expired".
  if (!row.next()) throw ApiError(400, "expired");
  const std::string codeHash = row.text(0);
  const std::int64_t expires = row.integer(1);
  const std::int64_t tries = row.integer(2);
  const std::optional<std::string> username = row.optText(3);
  const std::optional<std::string> invite = row.optText(4);
  const std::string lang = row.text(5);
  row.run();

  // Used when the row has no further use. After a wrong code or missing consents it is kept, so
  // the client can try again with the same code.
  auto forget = [&] { db_.query("DELETE FROM codes WHERE email = ?1").bind(1, ask.email).run(); };
  // The expiry is tested before the tries, so a locked row that is too old is deleted and reported
  // as expired.
  if (clock_.nowMs() >= expires) {
    forget();
    throw ApiError(400, "expired");
  }
  if (tries >= kTries) throw ApiError(429, "locked");
  if (digest(code) != codeHash) {
    db_.query("UPDATE codes SET tries = tries + 1 WHERE email = ?1").bind(1, ask.email).run();
    // tries holds the count from before the update. If kTries were 5, the fifth wrong code would
    // read 4 and already answer "locked", and the next attempt would get the 429 above.
    throw ApiError(400, tries + 1 >= kTries ? "locked" : "wrong");
  }

  // Looked up now, not at the time of the ask: if the account has gone since then, the row holds
  // no name or invite and the person must start over.
  std::optional<Account> account = accounts_.byEmail(ask.email);
  Verified verified;
  if (!account) {
    if (!username || !invite) {
      forget();
      throw ApiError(400, "invite_required");
    }
    // The consents come with the code: all three required ones, exactly true.
    const Json& consents = json::field(body, "consents");
    for (const char* kind : {"age", "terms", "privacy"}) {
      if (json::field(consents, kind) != true) throw ApiError(400, "consent_missing");
    }
    // Checked a second time, because the invite may have gone since the code was asked for.
    if (!db_.query("SELECT 1 FROM invites WHERE code = ?1").bind(1, *invite).next()) {
      forget();
      throw ApiError(400, "invite_invalid");
    }
    NewAccount fresh;
    fresh.email = ask.email;
    fresh.username = *username;
    fresh.lang = lang;
    fresh.onboarded = false;
    fresh.sensitive = json::readFlag(json::field(consents, "sensitive"));
    // Read back from the store because the session needs its id, and the answer its "onboarded"
    // flag.
    account = accounts_.byId(accounts_.create(fresh));
    verified.isNew = true;
  }
  // The code is spent before the session is opened, so it does not open a second one.
  forget();
  verified.token = accounts_.openSession(account->id);
  verified.onboarded = json::readFlag(json::field(account->me, "onboarded"));
  return verified;
}

std::string SignIn::createInvite(const std::string& inviterId) {
  std::string code = newToken().substr(0, 12);
  db_.query("INSERT INTO invites (code, inviter_id) VALUES (?1, ?2)")
      .bind(1, code)
      .bind(2, inviterId)
      .run();
  return code;
}

// Folds the address as readAsk() did when the code was stored, so both use the same key. Without
// rememberCodes the map stays empty and nothing is found.
std::optional<std::string> SignIn::lastCode(const std::string& email) const {
  auto found = lastCodes_.find(Accounts::foldEmail(email));
  if (found == lastCodes_.end()) return std::nullopt;
  return found->second;
}

}  // namespace mirelvoss::localservice
