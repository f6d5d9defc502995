#pragma once
// Sign-in by e-mail code. Asking mails a 6-digit code (here: prints it on the console); a
// second ask for the same address within 30 s is refused with "too_soon"; the code is good
// for 10 minutes and for 5 wrong tries. A new user signs up with a user name and an invite
// in the ask, and the sign-up consents in the verification.
//
// The service keeps only a digest of each code. With test routes on it also remembers the
// last code per address in memory, for tests to read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/gen/wire.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Accounts;
class Db;

struct Verified {
  std::string token;  // the new session's cookie value
  bool isNew = false;
  bool onboarded = false;
};

class SignIn {
 public:
  static constexpr std::int64_t kResendMs = 30'000;
  static constexpr std::int64_t kCodeMs = 10 * 60'000;
  static constexpr int kTries = 5;

  SignIn(Db& db, Accounts& accounts, Clock& clock, bool rememberCodes);

  // POST /api/auth/request. Fails with ApiError.
  void requestCode(const Json& body);
  // POST /api/auth/verify. Fails with ApiError.
  Verified verify(const Json& body);

  // An invite that lets one new user sign up.
  std::string createInvite(const std::string& inviterId);
  // The last code sent to the address, when codes are remembered.
  std::optional<std::string> lastCode(const std::string& email) const;

 private:
  Db& db_;
  Accounts& accounts_;
  Clock& clock_;
  bool rememberCodes_;
  std::map<std::string, std::string> lastCodes_;
};

}  // namespace mirelvoss::localservice
