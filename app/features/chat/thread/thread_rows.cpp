/*
 * Turns a chat's messages, oldest first, into the rows of its thread and answers a few questions
 * about the same list. Times come through a cache the caller keeps between calls, so a rebuild
 * seldom parses one again. To extend a list, cut its rows with rowsBefore() and hand the same
 * message index to appendRows(); if the two differ, rows double or go missing.
 */
#include "app/features/chat/thread/thread_rows.h"

#include <algorithm>

#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/format.h"

namespace mirelvoss {

RowTimes::Entry RowTimes::of(const ChatMessage& message, const QDateTime& now) {
  const std::string& createdAt = message.message.createdAt;
  auto found = entries_.find(message.key);
  // The stored text is compared as well as the key, so a message whose createdAt changed is parsed
  // anew and its entry replaced.
  if (found != entries_.end() && found->second.createdAt == createdAt) return found->second;
  const QDateTime parsed = parseTime(createdAt);
  if (!parsed.isValid()) return {createdAt, now, dayKey(now), false};
  Entry entry{createdAt, parsed, dayKey(parsed)};
  entries_[message.key] = entry;
  return entry;
}

// With 100 live messages the cache is emptied once it holds 265 entries; of() then just parses
// those times again.
void RowTimes::prune(std::size_t live) {
  // Keys of deleted messages pile up only slowly; starting afresh now and then is enough.
  if (entries_.size() > 2 * live + 64) entries_.clear();
}

std::vector<ThreadEntry> threadRows(const ChatMessages& messages, RowTimes& times,
                                    const QDateTime& now) {
  std::vector<ThreadEntry> rows;
  appendRows(messages, 0, rows, times, now);
  return rows;
}

// For the rows day, 0, 1, day, 2 and message 2, the walk drops row 2 and the day before it, stops
// at 1 and gives 3.
std::size_t rowsBefore(const std::vector<ThreadEntry>& rows, std::size_t message) {
  std::size_t kept = rows.size();
  // From the newest end: the rows of later messages, and the day rows that open them.
  while (kept > 0 && (rows[kept - 1].isDay() || std::size_t(rows[kept - 1].message) >= message)) {
    --kept;
  }
  return kept;
}

std::size_t appendRows(const ChatMessages& messages, std::size_t from,
                       std::vector<ThreadEntry>& rows, RowTimes& times, const QDateTime& now) {
  rows.reserve(messages.size() + messages.size() / 8 + 1);
  // Points into rows, so a push_back may leave it dangling: each turn reads it before its pushes
  // and sets it again after them.
  const QString* previousDay = rows.empty() ? nullptr : &rows.back().day;
  std::size_t fixed = messages.size();
  for (std::size_t i = from; i < messages.size(); ++i) {
    RowTimes::Entry entry = times.of(messages[i], now);
    if (!entry.fixed) fixed = std::min(fixed, i);
    if (previousDay == nullptr || *previousDay != entry.day) {
      rows.push_back({-1, entry.time, entry.day});
    }
    rows.push_back({int(i), entry.time, std::move(entry.day)});
    previousDay = &rows.back().day;
  }
  times.prune(messages.size());
  return fixed;
}

bool sameGroup(const ChatMessages& messages, const std::vector<ThreadEntry>& rows,
               int a, int b) {
  // Indexes out of range are allowed, so the first row can be compared with the one before it, at
  // -1.
  if (a < 0 || b < 0 || a >= int(rows.size()) || b >= int(rows.size())) return false;
  const ThreadEntry& ra = rows[a];
  const ThreadEntry& rb = rows[b];
  if (ra.isDay() || rb.isDay()) return false;
  const MessageDto& ma = messages[ra.message].message;
  const MessageDto& mb = messages[rb.message].message;
  const auto lineKind = [](const MessageDto& m) { return m.kind == "system" || m.kind == "call"; };
  if (lineKind(ma) || lineKind(mb)) return false;
  return ma.senderId == mb.senderId && ra.day == rb.day;
}

std::int64_t newestStoredSeq(const ChatMessages& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->pending) return it->message.seq;
  }
  return 0;
}

int newMessageCount(const ChatMessages& messages, const std::string& myId,
                    std::int64_t seenSeq) {
  int count = 0;
  // Newest first: stored messages ascend by seq, so the walk stops at the seen one.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const MessageDto& m = it->message;
    // Skipped before its seq is read, so a pending message cannot end the walk.
    if (it->pending) continue;
    if (m.seq <= seenSeq) break;
    if (m.senderId == myId) continue;
    std::optional<std::string> outcome;
    if (m.call && m.call->value) outcome = m.call->value->outcome.value;
    if (countsAsUnread(m.kind.value, outcome)) ++count;
  }
  return count;
}

}  // namespace mirelvoss
