/*
 * Turns the state of a call into a length and into phrases, keeping nothing between calls. The
 * clock label and the ended text cut the elapsed milliseconds through the same helper, so both
 * show the same length. The phrases come from ordered checks, where an earlier match hides the
 * later ones.
 */
#include "app/features/call/call_texts.h"

#include <algorithm>

namespace mirelvoss {

std::int64_t callElapsedMs(const CallView& view, const QDateTime& now) {
  if (!view.answeredAt) return 0;
  const std::int64_t current =
      view.talkingSince ? std::max<std::int64_t>(0, view.talkingSince->msecsTo(now)) : 0;
  // Adds the stretch still running to the stored time: 60000 stored and talkingSince 5 s ago give
  // 65000.
  return view.talkedMs + current;
}

namespace {

// Cut down, not rounded: a call does not show a second it has not lasted yet.
std::int64_t wholeSecondsMs(std::int64_t ms) {
  // The clamp is needed because division truncates toward zero and would turn -1500 into -1000;
  // 1999 becomes 1000.
  return std::max<std::int64_t>(0, ms) / 1000 * 1000;
}

}  // namespace

QString callClock(std::int64_t elapsedMs) {
  return durationLabel(wholeSecondsMs(elapsedMs));
}

QString endedText(const TextLookup& lookup, const CallView& view, std::int64_t elapsedMs) {
  const std::string reason = view.endedReason.value_or("completed");
  const bool answered = view.answeredAt.has_value();
  if (view.outgoing && (reason == "missed" || reason == "busy" || reason == "declined")) {
    return lookup(textKey("call.noAnswer"), {});
  }
  // An incoming call that was answered skips this, so its reason reaches the call line below.
  if (!view.outgoing && !answered && (reason == "cancelled" || reason == "missed")) {
    return lookup(textKey("call.line.cancelled"), {});
  }
  CallLineDto line;
  line.callId = view.callId.value_or("");
  line.video = view.video;
  line.outcome = CallLineDtoOutcome{reason};
  if (reason == "completed" && answered) line.durationMs = wholeSecondsMs(elapsedMs);
  return callLabel(lookup, line, view.outgoing);
}

std::optional<QString> translationNote(const TextLookup& lookup,
                                       const std::optional<CallTranslation>& translation,
                                       const std::string& myId, const QString& firstName) {
  if (!translation) return std::nullopt;
  const TextVars name{{QStringLiteral("name"), firstName}};
  if (translation->state == "waiting") return lookup(textKey("legal.call.waiting"), name);
  // Without a known by there is no note; a why other than the two below reads as declined.
  if (translation->off() && translation->by && *translation->by != myId) {
    if (translation->why == "consent") return lookup(textKey("legal.aiOff.note"), name);
    if (translation->why == "turnedOff") return lookup(textKey("legal.call.turnedOff"), name);
    return lookup(textKey("legal.call.declined"), name);
  }
  return std::nullopt;
}

}  // namespace mirelvoss
