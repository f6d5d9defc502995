/*
 * Keeps blocks as one-way rows, blocker to blocked, so two people who block each other have two
 * independent rows and every question is a lookup by direction.
 */
#include "localservice/blocks.h"

#include "localservice/db.h"

namespace mirelvoss::localservice {

void Blocks::set(const std::string& blockerId, const std::string& otherId, bool blocked,
                 std::int64_t nowMs) {
  if (blocked) {
    // The ignored repeat keeps the first since_ms, so blocking again does not move the person in
    // blockedBy's order.
    db_.query("INSERT OR IGNORE INTO blocks (blocker_id, blocked_id, since_ms) VALUES (?1, ?2, ?3)")
        .bind(1, blockerId)
        .bind(2, otherId)
        .bind(3, nowMs)
        .run();
  } else {
    // Only this direction goes; a block the other person set stays, and between still answers
    // true.
    db_.query("DELETE FROM blocks WHERE blocker_id = ?1 AND blocked_id = ?2")
        .bind(1, blockerId)
        .bind(2, otherId)
        .run();
  }
}

bool Blocks::has(const std::string& blockerId, const std::string& otherId) const {
  return db_.query("SELECT 1 FROM blocks WHERE blocker_id = ?1 AND blocked_id = ?2")
      .bind(1, blockerId)
      .bind(2, otherId)
      .next();
}

bool Blocks::between(const std::string& a, const std::string& b) const {
  return has(a, b) || has(b, a);
}

std::vector<std::string> Blocks::blockedBy(const std::string& blockerId) const {
  std::vector<std::string> ids;
  auto rows = db_.query(
      "SELECT blocked_id FROM blocks WHERE blocker_id = ?1 ORDER BY since_ms, blocked_id");
  for (rows.bind(1, blockerId); rows.next();) ids.push_back(rows.text(0));
  return ids;
}

}  // namespace mirelvoss::localservice
