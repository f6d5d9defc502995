#pragma once
// Accounts and their sessions. An account is its account JSON ("me", read and written as
// the account record of the wire) plus the e-mail address it signs in with. A session is a
// random token that the client keeps in the cookie "pc_session"; only its digest is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gen/wire.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Db;

struct Account {
  std::string id;
  std::string email;
  std::string username;
  Json me;  // the account record's JSON
  bool scripted = false;

  std::string readLang() const;
  std::string displayName() const;
  bool showSeen() const;
  bool showOnline() const;
  // No gate stands before the application: access ok and no consent owed.
  bool mayUseApp() const;
};

struct NewAccount {
  std::string email;        // as typed; stored folded
  std::string username;     // already folded
  std::string displayName;  // empty: the user name
  std::string lang = "en";  // interface and reading language
  bool onboarded = true;
  bool consented = true;   // false: the account owes the age, terms and privacy consents
  bool sensitive = false;  // consented to the use of sensitive data
  bool scripted = false;   // played by the service's scripted peer
};

struct Session {
  std::string accountId;
  std::string tokenDigest;
};

class Accounts {
 public:
  static constexpr std::int64_t kSessionMs = 30LL * 24 * 60 * 60 * 1000;

  Accounts(Db& db, Clock& clock);

  // The new account's id. Fails with ApiError "username_taken" (409) or "email_taken" (409).
  std::string create(const NewAccount& account);
  std::optional<Account> byId(const std::string& id) const;
  std::optional<Account> byEmail(const std::string& email) const;
  bool usernameTaken(const std::string& username) const;
  std::vector<std::string> scriptedIds() const;
  // Stores a changed account record; the caller has checked it reads as one.
  void saveMe(const std::string& id, const Json& me);

  // A new session for the account: the token to set as the cookie.
  std::string openSession(const std::string& accountId);
  // The session of a cookie value, when it exists and has not expired.
  std::optional<Session> session(const std::string& token) const;
  void closeSession(const std::string& token);
  // Whether the session of that token digest still exists and has not expired.
  bool sessionAlive(const std::string& tokenDigest) const;

  // The address as accounts and codes are keyed: trimmed, lower case.
  static std::string foldEmail(const std::string& email);

 private:
  Db& db_;
  Clock& clock_;
};

}  // namespace mirelvoss::localservice
