#pragma once
// The realtime events about media: "media.sign" (fresh addresses, "media.signed") and the
// view-once machine. A message sent with a "timer" holds a view-once photo or video: it is
// "sealed" (not `ready` while its upload runs), "opened" by the person it was sent to with
// "media.open" ("media.opened" with an address that works until the opening ends), and
// "expired" at "media.close" or when that end passes, its bytes then removed. Every step is
// sent to both people ("message.updated"). An open that cannot be served is "media.gone": not
// theirs to open, no view-once item, not ready, already over, or an age check that the
// account still owes ("age_check").

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/gen/protocol.h"
#include "base/clock.h"

namespace mirelvoss::localservice {

class Chats;
class Db;
class Messages;
class Outlet;
class Uploads;
struct Actor;

class MediaEvents {
 public:
  static constexpr std::int64_t kOnceOpenMs = 30 * 60 * 1000;  // how long a view-once opening lasts
  static constexpr std::size_t kMostSigned = 200;              // ids per "media.sign"

  MediaEvents(Db& db, Chats& chats, Uploads& uploads, Messages& messages, Outlet& outlet,
              Clock& clock);
  ~MediaEvents();

  void sign(const Actor& actor, const ClientMediaSign& event);
  void open(const Actor& actor, const ClientMediaOpen& event);
  void close(const Actor& actor, const ClientMediaClose& event);

  // Whether the media is a view-once item's, and whether it is open for the account now.
  bool isSecret(const std::string& mediaId) const;
  bool isOpenFor(const std::string& mediaId, const std::string& accountId) const;
  // The account's opens are refused for an age check until this is called with false.
  void setAgeCheck(const std::string& accountId, bool owed);

 private:
  struct Item {
    std::string messageId;
    std::string chatId;
    std::string senderId;
    std::string mediaId;
    std::string kind;
    Json timer;
    std::string state;
    std::optional<std::int64_t> untilMs;
  };
  std::optional<Item> item(const std::string& messageId) const;
  std::optional<Item> itemOfMedia(const std::string& mediaId) const;
  void expire(const Item& item);

  Db& db_;
  Chats& chats_;
  Uploads& uploads_;
  Messages& messages_;
  Outlet& outlet_;
  Clock& clock_;
  std::set<std::string> ageChecks_;
  std::map<std::string, TimerHandle> ends_;  // by message id, while an opening runs
};

}  // namespace mirelvoss::localservice
