#pragma once
// Who has blocked whom. A block is one account's choice about another: the blocker sees the
// chat as blocked and can lift it; a chat where either side has blocked the other takes no
// new messages.

#include <cstdint>
#include <string>
#include <vector>

namespace mirelvoss::localservice {

class Db;

class Blocks {
 public:
  explicit Blocks(Db& db) : db_(db) {}

  // Blocks (or lifts the block of) `otherId` for `blockerId`; a repeat changes nothing.
  void set(const std::string& blockerId, const std::string& otherId, bool blocked,
           std::int64_t nowMs);
  // Whether blockerId has blocked otherId.
  bool has(const std::string& blockerId, const std::string& otherId) const;
  // Whether either of the two has blocked the other.
  bool between(const std::string& a, const std::string& b) const;
  // The people the account has blocked, oldest block first.
  std::vector<std::string> blockedBy(const std::string& blockerId) const;

 private:
  Db& db_;
};

}  // namespace mirelvoss::localservice
