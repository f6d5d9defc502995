#pragma once
// What the conversation screens say about a message in one line, and the small counts behind
// the chat list: message labels (list preview, quoted message, reply bar), call and system
// line texts, media labels, durations and unread counting. Pure functions: no state, no store,
// no network; texts come from the caller's lookup and are never spelt here.
//
//   TextLookup lookup = lookupIn(locale());
//   QString preview = labelOf(message, lookup, myId, otherName);
//   int unread = unreadCount(summary.lastSeq, overview.readSeq, summary.readSeq,
//                            overview.theirs, summary.unread);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QLocale>
#include <QString>

#include "app/core/i18n/t.h"
#include "app/core/sync/sync_reads.h"
#include "app/gen/protocol.h"

namespace mirelvoss {

// A text key and the values to fill in, to the text in the user's language.
using TextLookup = std::function<QString(const QString& key, const TextVars& vars)>;

// The lookup of a screen: t in the language of its locale.
TextLookup lookupIn(const QLocale& locale);

// The one-line label of a message: held text, call line, media label, system line or body.
QString labelOf(const MessageDto& message, const TextLookup& lookup, const std::string& myId,
                const QString& otherName);

// The key naming a kind of media; with a secret part, the view-once or timed form.
const char* mediaLabelKey(std::string_view kind, const SecretDto* secret = nullptr);

// "Voice message", or with a duration "Voice message (0:07)".
QString voiceLabel(const TextLookup& lookup, std::optional<std::int64_t> durationMs);

// A call line's text: its length when completed with one, else by outcome and caller.
QString callLabel(const TextLookup& lookup, const CallLineDto& call, bool mine);

// The key of a call line; mine: the caller is the user. Unknown outcomes read as completed.
const char* callLineKey(std::string_view outcome, bool mine, bool video);

// A nickname system line's text, the names isolated so that either direction keeps them whole.
QString sysLabel(const TextLookup& lookup, const SystemMeta& meta, const std::string& myId,
                 const QString& otherName);

// Who set or cleared whose nickname, from the user's point of view.
const char* sysLineKey(const SystemMeta& meta, const std::string& myId);

// "m:ss" below an hour, "h:mm:ss" from there; halves of a second round up; negatives are 0:00.
QString durationLabel(std::int64_t ms);

// The chat's unread count from the service's figures (last seq, its read position, its
// count) corrected by what the store knows: the local read position and the other side's
// stored messages. Never below 0.
int unreadCount(std::int64_t lastSeq, std::int64_t localReadSeq, std::int64_t serverReadSeq,
                std::span<const TheirMessage> theirs, std::int64_t serverUnread);

// Whether the message carries media: a secret part, or any kind but text, system and call.
bool isMediaMessage(const MessageDto& message);

}  // namespace mirelvoss
