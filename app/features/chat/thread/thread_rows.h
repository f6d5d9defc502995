#pragma once
// The rows of a chat's thread, made from the message list: a day row before the first message
// and before every message on another local day than the one before it, then the message. Also
// the rules that read the list: which neighbours group, the newest stored seq, and how many new
// messages the jump button counts.
//
//   RowTimes times;                                        // kept across changes
//   std::vector<ThreadEntry> rows = threadRows(messages, times, clock.now());
//   bool grouped = sameGroup(messages, rows, i - 1, i);    // a row and the one before it
//   // A list that begins with the first `same` messages of the last one keeps their rows:
//   rows.resize(rowsBefore(rows, same));
//   std::size_t fixed = appendRows(messages, same, rows, times, clock.now());

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <QDateTime>
#include <QString>

#include "app/core/sync/sync_reads.h"

namespace mirelvoss {

struct ThreadEntry {
  int message = -1;  // index into the messages; -1 for a day row
  QDateTime time;    // the message's time (a day row: that of the first message of its day)
  QString day;       // the local day of time ("2024-3-31")

  bool isDay() const { return message < 0; }
};

// The parsed times of the messages by key, so that a list read again does not parse every
// time again. A time that does not parse is not kept: it stands for "now", which moves.
class RowTimes {
 public:
  struct Entry {
    std::string createdAt;
    QDateTime time;
    QString day;
    bool fixed = true;  // false: the time did not parse and stands for now
  };

  // The message's time and day; now when its time does not parse.
  Entry of(const ChatMessage& message, const QDateTime& now);
  // Forgets the times of keys not seen since the last call when there are many of them.
  void prune(std::size_t live);

 private:
  std::unordered_map<std::string, Entry> entries_;
};

std::vector<ThreadEntry> threadRows(const ChatMessages& messages, RowTimes& times,
                                    const QDateTime& now);

// How many of the rows come before the row of message `message` and its day row: those that
// a list sharing its first `message` messages with the one of the rows keeps.
std::size_t rowsBefore(const std::vector<ThreadEntry>& rows, std::size_t message);

// Appends the rows of the messages from `from` on to rows that hold those of the messages
// before it. Gives the number of leading messages whose time is fixed: the rows of a message
// whose time did not parse follow now, so they and those after them are made again each time.
std::size_t appendRows(const ChatMessages& messages, std::size_t from,
                       std::vector<ThreadEntry>& rows, RowTimes& times, const QDateTime& now);

// Whether the messages of two rows group: both rows are messages (a day row has none),
// neither is a system or a call line, one sender, one local day.
bool sameGroup(const ChatMessages& messages, const std::vector<ThreadEntry>& rows,
               int a, int b);

// The seq of the newest message that is not pending (any sender, any kind); 0 when none.
std::int64_t newestStoredSeq(const ChatMessages& messages);

// Messages of the other person, not pending, above the seen seq, that count as unread.
int newMessageCount(const ChatMessages& messages, const std::string& myId,
                    std::int64_t seenSeq);

}  // namespace mirelvoss
