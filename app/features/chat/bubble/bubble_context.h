#pragma once
// What every message row of a chat receives from the chat page: who is who, the thread's
// messages by server id, the live state, the appearance choices, and the seven callbacks
// through which a row acts. The page builds one context per build and shares it.
//
//   auto context = std::make_shared<BubbleContext>();
//   context->myId = account.id;
//   context->actions.reply = [this](const ChatMessage& m) { setReplyTarget(m); };
//   auto* row = new MessageLine(message, context, sameAsPrevious, sameAsNext, highlighted);

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QPoint>
#include <QString>

#include "app/core/sync/sync_reads.h"
#include "base/clock.h"
#include "base/provider.h"

namespace mirelvoss {

class ChatLive;

// In this order; an empty callback does nothing (and a retry counts as not sent).
struct BubbleActions {
  // at: the pointer's global position for a right click; none for a long press or the menu
  // button.
  std::function<void(const ChatMessage&, std::optional<QPoint> at)> openMenu;
  // Makes the message the composer's reply target.
  std::function<void(const ChatMessage&)> reply;
  // Brings the message of that server id into view.
  std::function<void(const std::string& id)> showId;
  // Sends my red heart for the message.
  std::function<void(const ChatMessage&)> heart;
  // Opens an address in the browser (http and https only).
  std::function<void(const QString& address)> openLink;
  // Asks the service to try the failed translation, transcript or voice again; false when the
  // request could not be handed to the connection.
  std::function<bool(const ChatMessage&)> retryTranslation;
  // Opens the message's media or view-once part.
  std::function<void(const ChatMessage&)> openMedia;
};

struct BubbleContext {
  std::string myId;  // "" while the account is not loaded
  QString name;      // the other person as this chat shows them
  QString realName;  // their display name, or name; for system lines and quotes
  BubbleActions actions;
  std::set<std::string> shownOriginals;     // keys whose text as written is shown
  std::map<std::string, ChatMessage> byId;  // the thread's stored messages by server id
  std::shared_ptr<ChatLive> live;           // may be null
  bool translating = false;                 // the two read different languages
  bool bigEmoji = true;
  bool haptics = true;
  bool motion = true;
  // Where media bodies find the media services, the store and the GIF hosts; when none, the
  // container the row's page is attached to (ProviderScope).
  ProviderContainer* container = nullptr;
  // The store's clock, for the rows' timers; the system clock when null.
  Clock* clock = nullptr;

  Clock& clockOrSystem() const { return clock != nullptr ? *clock : SystemClock::instance(); }
};

}  // namespace mirelvoss
