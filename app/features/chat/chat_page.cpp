/*
 * Computes a chat page's state from plain values and picks out the messages that replies quote.
 * deriveChatPage works in a fixed order: the shown name is settled before the plain name falls
 * back to it, and the other person's id before the blocked flag depends on it.
 */
#include "app/features/chat/chat_page.h"

#include <set>
#include <string_view>

#include "app/core/theme/screen_slide.h"

namespace mirelvoss {

namespace {

QString pageText(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The summary's name for the other person: their nickname when one is set, else their
// display name.
QString summaryName(const std::optional<ChatSummary>& summary) {
  if (!summary || !summary->other) return {};
  const ChatSummaryOther& other = *summary->other;
  if (other.nickname && other.nickname->value) return pageText(*other.nickname->value);
  return pageText(other.displayName);
}

}  // namespace

ChatPage deriveChatPage(ChatPageSources sources) {
  ChatPage page;
  page.summary = std::move(sources.summary);
  page.profile = std::move(sources.profile);
  // Read from page, not from sources: an optional that was moved from still tests as set, but its
  // contents are gone.
  const std::optional<ChatSummary>& summary = page.summary;
  const std::optional<ChatProfileDto>& profile = page.profile;

  page.shownName = summaryName(summary);
  if (page.shownName.isEmpty() && profile && profile->other) {
    page.shownName = pageText(profile->other->displayName);
  }
  const QString display =
      summary && summary->other ? pageText(summary->other->displayName) : QString();
  page.plainName = display.isEmpty() ? page.shownName : display;

  if (profile) {
    // With a profile, an unset theirReadLang gives false, not none.
    page.translating = profile->theirReadLang && *profile->theirReadLang != profile->readLang;
    page.translationOn = profile->aiConsent.mine && *page.translating;
  }

  if (profile && profile->other) {
    page.otherId = profile->other->id;
  } else if (summary && summary->other) {
    page.otherId = summary->other->id;
  }
  const bool blockedFlag =
      profile ? profile->blocked : (summary && summary->blocked.value_or(false));
  // ChatScreen::refresh dereferences otherId whenever blocked is true, so the flag is never set
  // without an id.
  page.blocked = blockedFlag && page.otherId.has_value();
  page.muted = profile && profile->muted;

  if (sources.appearance) {
    page.bigEmoji = sources.appearance->bigEmoji;
    page.haptics = sources.appearance->haptics;
  }
  std::optional<std::string> motionChoice;
  if (sources.appearance && sources.appearance->motion) {
    motionChoice = sources.appearance->motion->value;
  }
  page.motion = motionOn(motionChoice, sources.platformReducesMotion);
  return page;
}

std::map<std::string, ChatMessage> messagesById(const ChatMessages& messages) {
  std::set<std::string_view> quoted;
  for (const ChatMessage& item : messages) {
    if (item.message.replyTo) quoted.insert(*item.message.replyTo);
  }
  std::map<std::string, ChatMessage> byId;
  for (const ChatMessage& item : messages) {
    // If messages 1, 2 and 3 are stored and 3 replies to 1, the map holds only 1. A quoted id that
    // is not in the list gets no entry.
    if (!item.pending && quoted.contains(item.message.id)) byId.emplace(item.message.id, item);
  }
  return byId;
}

}  // namespace mirelvoss
