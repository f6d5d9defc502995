#pragma once
// Chats: one between two accounts, with each member's read and delivery positions. Every
// read here is made for one account and answers nothing for a chat it is not a member of.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/gen/wire.h"
#include "localservice/blocks.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Accounts;
class Db;

struct Member {
  std::int64_t readSeq = 0;       // read up to here
  std::int64_t deliveredSeq = 0;  // received up to here
};

class Chats {
 public:
  Chats(Db& db, Accounts& accounts, Clock& clock);

  // The chat of the two accounts, made when they have none. Fails with ApiError for one
  // account alone.
  std::string open(const std::string& accountA, const std::string& accountB);
  // Told of each chat that open made, with its two members.
  void onOpened(std::function<void(const std::string&, const std::string&)> opened) {
    opened_ = std::move(opened);
  }
  // The other member, when accountId is a member of the chat.
  std::optional<std::string> otherMember(const std::string& chatId,
                                         const std::string& accountId) const;
  std::optional<Member> member(const std::string& chatId, const std::string& accountId) const;
  // Everyone the account shares a chat with.
  std::vector<std::string> partners(const std::string& accountId) const;

  // PATCH /api/chats/<id> {"muted"}: false when the account is not a member.
  bool setMuted(const std::string& chatId, const std::string& accountId, bool muted);

  // GET /api/chats: the account's chats, newest activity first.
  Json list(const std::string& accountId) const;
  // GET /api/chats/<id>: nothing when the account is not a member.
  std::optional<Json> profile(const std::string& chatId, const std::string& accountId) const;

  // Raises the member's positions; each only ever rises. True when one rose.
  bool raiseDelivered(const std::string& chatId, const std::string& accountId, std::int64_t seq);
  bool raiseRead(const std::string& chatId, const std::string& accountId, std::int64_t seq);

  // The chat's next revision, counted up; every change of a message takes one.
  std::int64_t nextRev(const std::string& chatId);
  std::int64_t rev(const std::string& chatId) const;
  // The chat's next sequence number, counted up.
  std::int64_t nextSeq(const std::string& chatId);

  Blocks& blocks() { return blocks_; }
  const Blocks& blocks() const { return blocks_; }

 private:
  Db& db_;
  Accounts& accounts_;
  Clock& clock_;
  Blocks blocks_;
  std::function<void(const std::string&, const std::string&)> opened_;
};

}  // namespace mirelvoss::localservice
