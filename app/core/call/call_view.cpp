/*
 * Computes the values that make up a call's view and does no I/O. Two functions reduce what is
 * known of a call to simpler terms: derivePhase picks the phase from the local flags, the
 * service's state and the media link, and networkOf turns the link into a quality. The rest builds
 * and compares snapshots: newCall makes the first one, copyWith and changed return altered copies
 * and leave their source as it was, and operator== tells whether two differ.
 */
#include "app/core/call/call_view.h"

namespace mirelvoss {

QString nameOf(CallPhase phase) {
  switch (phase) {
    case CallPhase::idle:
      return QStringLiteral("idle");
    case CallPhase::incoming:
      return QStringLiteral("incoming");
    case CallPhase::outgoing:
      return QStringLiteral("outgoing");
    case CallPhase::connecting:
      return QStringLiteral("connecting");
    case CallPhase::active:
      return QStringLiteral("active");
    case CallPhase::ended:
      return QStringLiteral("ended");
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // warn when a new phase has no name.
  return {};
}

QString nameOf(SessionLink link) {
  switch (link) {
    case SessionLink::connecting:
      return QStringLiteral("connecting");
    case SessionLink::connected:
      return QStringLiteral("connected");
    case SessionLink::weak:
      return QStringLiteral("weak");
    case SessionLink::lost:
      return QStringLiteral("lost");
  }
  return {};
}

CallNetwork networkOf(SessionLink link) {
  switch (link) {
    case SessionLink::weak:
      return CallNetwork::weak;
    case SessionLink::lost:
      return CallNetwork::lost;
    case SessionLink::connecting:
    case SessionLink::connected:
      break;
  }
  return CallNetwork::good;
}

CallTranslation CallTranslation::changed(const TranslationChange& change) const {
  CallTranslation next = *this;
  if (change.mode) next.mode = *change.mode;
  if (change.selfView) next.selfView = *change.selfView;
  // The three move together so that no old reason outlives its state: from "off" with why
  // "declined", a change carrying only state "on" ends with by and why empty.
  if (change.realtime) {
    next.state = change.state;
    next.by = change.by;
    next.why = change.why;
  }
  if (change.setNote) next.note = change.note;
  return next;
}

CallView CallView::newCall(std::optional<std::string> callId, std::string chatId, bool outgoing,
                           bool video) {
  // Starts from the defaults, so note and dialog are empty here; a caller that wants earlier ones
  // to outlast the new call must carry them over.
  CallView view;
  view.phase = outgoing ? CallPhase::outgoing : CallPhase::incoming;
  view.callId = std::move(callId);
  view.chatId = std::move(chatId);
  view.outgoing = outgoing;
  view.video = video;
  view.cameraOn = video;
  view.translation = CallTranslation{};
  return view;
}

CallView CallView::copyWith(const CallViewChanges& c) const {
  CallView next = *this;
  if (c.phase) next.phase = *c.phase;
  // Fields that may be empty go through applyTo, since a plain optional could not tell "keep" from
  // "clear": an endedReason of std::nullopt empties it, while a phase of std::nullopt keeps the
  // old one.
  next.call = c.call.applyTo(call);
  next.callId = c.callId.applyTo(callId);
  if (c.rung) next.rung = *c.rung;
  next.answeredAt = c.answeredAt.applyTo(answeredAt);
  next.endedReason = c.endedReason.applyTo(endedReason);
  if (c.micOn) next.micOn = *c.micOn;
  if (c.cameraOn) next.cameraOn = *c.cameraOn;
  if (c.facing) next.facing = *c.facing;
  if (c.remote) next.remote = *c.remote;
  if (c.minimized) next.minimized = *c.minimized;
  if (c.captions) next.captions = *c.captions;
  next.translation = c.translation.applyTo(translation);
  if (c.agent) next.agent = *c.agent;
  next.notice = c.notice.applyTo(notice);
  if (c.network) next.network = *c.network;
  if (c.held) next.held = *c.held;
  next.note = c.note.applyTo(note);
  next.dialog = c.dialog.applyTo(dialog);
  return next;
}

namespace {

// The generated record has no equality; its wire form says the same.
bool sameCall(const std::optional<CallDto>& a, const std::optional<CallDto>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->toJson() == b->toJson();
}

}  // namespace

// Written out by hand, so a new field of CallView must be added here or its changes go unseen.
// sameCall stands last because it builds JSON, which any earlier difference avoids.
bool operator==(const CallView& a, const CallView& b) {
  return a.phase == b.phase && a.callId == b.callId && a.chatId == b.chatId &&
         a.outgoing == b.outgoing && a.video == b.video && a.rung == b.rung &&
         a.answeredAt == b.answeredAt && a.talkedMs == b.talkedMs &&
         a.talkingSince == b.talkingSince && a.endedReason == b.endedReason && a.micOn == b.micOn &&
         a.cameraOn == b.cameraOn && a.facing == b.facing && a.remote == b.remote &&
         a.minimized == b.minimized && a.captions == b.captions && a.translation == b.translation &&
         a.agent == b.agent && a.voiceSpoken == b.voiceSpoken && a.notice == b.notice &&
         a.network == b.network && a.held == b.held && a.note == b.note && a.dialog == b.dialog &&
         sameCall(a.call, b.call);
}

CallPhase derivePhase(bool endedHere, bool outgoing, bool accepted, const std::string& serverState,
                      SessionLink link) {
  if (endedHere) return CallPhase::ended;
  if (!outgoing && !accepted) return CallPhase::incoming;
  if (serverState == "active") {
    // Only a link that is still connecting holds the phase back; weak or lost stays active, so a
    // call does not fall back to connecting when its media falters.
    return link == SessionLink::connecting ? CallPhase::connecting : CallPhase::active;
  }
  if (outgoing) return CallPhase::outgoing;
  return CallPhase::connecting;
}

}  // namespace mirelvoss
