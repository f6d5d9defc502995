#pragma once
// The account's picture and the account's end: PUT "/api/me/avatar" {"mediaId"} makes a
// completed picture upload (localservice/uploads.h, role "avatar") the account's picture,
// at once when it is ready, else as "avatarProcessingId" until its processing ends; DELETE
// "/api/me/avatar" removes it; DELETE "/api/account" {"confirm": true} removes the account
// with its sessions, its chats and their messages, and its media. All three answer for the
// session cookie's account alone, whatever its standing (the gate screens offer deletion).

#include <functional>
#include <string>

#include "localservice/accounts.h"
#include "localservice/http_server.h"

namespace mirelvoss::localservice {

class ApiRoutes;
class Db;
class Uploads;

class AccountRoutes {
 public:
  struct Hooks {
    // The account is about to go: its sockets end.
    std::function<void(const std::string& accountId)> accountGone;
    // The account changed what others see of it.
    std::function<void(const std::string& accountId)> personChanged;
  };

  AccountRoutes(Db& db, Accounts& accounts, Uploads& uploads, const ApiRoutes& routes, Hooks hooks);

  static bool owns(const HttpRequest& request);
  HttpResponse handle(const HttpRequest& request);

  // The account record as answered: the picture's addresses signed afresh.
  Json shownMe(Json me) const;
  // An upload's state changed: a picture that finished processing takes its place.
  void mediaChanged(const std::string& mediaId);

 private:
  HttpResponse setAvatar(const Json& body, Account account);
  HttpResponse removeAvatar(Account account);
  HttpResponse removeAccount(const Json& body, const Account& account);
  // Makes the ready picture the account's, dropping the one it replaces.
  void takeAvatar(Json& me, const std::string& mediaId);
  void save(const Account& account);

  Db& db_;
  Accounts& accounts_;
  Uploads& uploads_;
  const ApiRoutes& routes_;
  Hooks hooks_;
};

}  // namespace mirelvoss::localservice
