#pragma once
// The texts the call screen, the call bar and the call layer show of a call: the time since
// it was answered, its clock label, the text of an ended call and the note on the state of
// its translation. No state: the caller passes the current time and its text lookup.
//
//   const std::int64_t ms = callElapsedMs(view, QDateTime::currentDateTime());
//   label->setText(t(locale(), "call.connectedFor", {{"length", callClock(ms)}}));
//   banner->setText(endedText(lookupIn(locale()), view, ms));

#include <cstdint>
#include <optional>
#include <string>

#include <QDateTime>
#include <QString>

#include "app/core/call/call_view.h"
#include "app/features/chat/format/format.h"

namespace mirelvoss {

// Whole milliseconds the two have heard each other since the call was answered: time without
// the other person's media (before it first came, in an outage, after they were gone) does not
// count. 0 before the answer, and a stretch counts 0 when the device's clock was set back.
std::int64_t callElapsedMs(const CallView& view, const QDateTime& now);

// "m:ss" or "h:mm:ss" of the whole seconds elapsed; negatives are 0:00.
QString callClock(std::int64_t elapsedMs);

// What an ended call says, told from this device's side: the caller hears "no answer", the
// one called a cancelled call when it never answered, otherwise the call line the chat shows.
QString endedText(const TextLookup& lookup, const CallView& view, std::int64_t elapsedMs);

// The note on the translation, for the other person named firstName: waiting for them, or
// turned off by them and why. None otherwise, also when the user turned it off.
std::optional<QString> translationNote(const TextLookup& lookup,
                                       const std::optional<CallTranslation>& translation,
                                       const std::string& myId, const QString& firstName);

}  // namespace mirelvoss
