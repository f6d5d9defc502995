#pragma once
// The service's side of desktop and phone notifications: an installation registers as a
// device of the signed-in account (POST /api/native/device, with the session cookie) and gets
// a device key; with that key alone ("authorization: Device <key>") it asks for the text of a
// notification (POST /api/native/notice). DELETE /api/native/device forgets the devices the
// session registered. Only the key's digest is kept.
//
// A message notice answers {"type": "message", ...}: the sender's name and the message text,
// or neutral texts when the account hides previews ("lockPreview") or the message has no text;
// "gone" (404) when the message is not the account's to read or is not in that chat. A call
// notice answers {"type": "call", ...} with the caller's name while the call rings for the
// account, "gone" once it no longer rings (or never rang for it). Texts come in the
// account's interface language. An unknown key is 401.

#include <optional>
#include <string>

#include "localservice/accounts.h"
#include "localservice/http_server.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Calls;
class Chats;
class Db;
class Messages;

class NativeRoutes {
 public:
  NativeRoutes(Db& db, Accounts& accounts, Chats& chats, Messages& messages, const Calls& calls,
               Clock& clock);

  // A request under /api/native; session is the cookie's, when valid.
  HttpResponse handle(const HttpRequest& request, const std::optional<Session>& session);

  // The account a device key belongs to, when it is known.
  std::optional<std::string> deviceAccount(const std::string& key) const;

 private:
  HttpResponse registerDevice(const HttpRequest& request, const Session& session);
  HttpResponse notice(const HttpRequest& request);
  Json messageNotice(const Account& account, const Json& body);
  Json callNotice(const Account& account, const Json& body);

  Db& db_;
  Accounts& accounts_;
  Chats& chats_;
  Messages& messages_;
  const Calls& calls_;
  Clock& clock_;
};

}  // namespace mirelvoss::localservice
