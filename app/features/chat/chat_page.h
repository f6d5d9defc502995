#pragma once
// What the page of one chat derives, on every change, from the chat list's summary, the chat's
// profile and the account: the names it shows, whether the other person is known, blocked or
// muted, whether messages are translated, and the appearance flags the bubbles follow. Pure,
// so that the rules are tested without a screen.
//
//   ChatPage page = deriveChatPage({.summary = summary, .profile = profile, ...});
//   if (page.blocked) showBlockedBar(page.shownName, *page.otherId);

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/core/sync/sync_reads.h"
#include "app/gen/api.h"

namespace mirelvoss {

struct ChatPageSources {
  std::optional<ChatSummary> summary;     // the chat's row of the chat list
  std::optional<ChatProfileDto> profile;  // none while loading or after a failed read
  // The account's appearance while the session is Ready; none otherwise.
  std::optional<Appearance> appearance;
  bool platformReducesMotion = false;
};

struct ChatPage {
  std::optional<ChatSummary> summary;
  std::optional<ChatProfileDto> profile;
  // The other person as this chat names them: the summary's nickname or display name, else
  // the profile's display name; empty when neither is known.
  QString shownName;
  // Their display name from the summary when it has one, else the shown name.
  QString plainName;
  // Whether the two read different languages; none without a profile.
  std::optional<bool> translating;
  // A profile, the user's own consent to AI and translating.
  bool translationOn = false;
  // The other person's id from the profile, else from the summary.
  std::optional<std::string> otherId;
  // Blocked by the profile (or, without one, by the summary), and the other person known.
  bool blocked = false;
  bool muted = false;
  bool bigEmoji = true;
  bool haptics = true;
  bool motion = true;
};

ChatPage deriveChatPage(ChatPageSources sources);

// The stored messages of a thread that its replies quote, by server id (pending ones have
// none yet). Only these: a copy of every message would double what an open chat holds.
std::map<std::string, ChatMessage> messagesById(const ChatMessages& messages);

}  // namespace mirelvoss
