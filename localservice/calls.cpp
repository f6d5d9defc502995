/*
 * Keeps each running call in one map from its ring to its end and drives it from what its two
 * people send, from who is in the media room and from timers. A handler first looks the call up
 * for the acting account and checks its state; a request that does not fit is logged and goes no
 * further. Every ending passes through finish, which tells both people, closes the room, posts the
 * chat line and moves the call to the ended ones.
 */
#include "localservice/calls.h"

#include <algorithm>

#include <QString>

#include "localservice/chats.h"
#include "localservice/ids.h"
#include "localservice/room.h"
#include "localservice/service_log.h"

namespace mirelvoss::localservice {

namespace {

// Returns void so that a handler can leave with "return skipCall(...)". The sender is told
// nothing; the log line is the only trace.
void skipCall(std::string_view type, const char* why) {
  serviceLog(QStringLiteral("call"),
             QStringLiteral("skipped %1 (%2)")
                 .arg(QString::fromUtf8(type.data(), type.size()), QString::fromLatin1(why)));
}

}  // namespace

Calls::Calls(Chats& chats, Messages& messages, Outlet& outlet, Room& room, Clock& clock,
             CallTiming timing)
    : chats_(chats),
      messages_(messages),
      outlet_(outlet),
      room_(room),
      clock_(clock),
      timing_(timing) {
  // The room calls back into this object, so the destructor replaces the handler with an empty one
  // before the members go.
  room_.onPresence([this](const std::string& callId, const std::string& identity, bool in) {
    onPresence(callId, identity, in);
  });
}

Calls::~Calls() {
  room_.onPresence({});
}

Json Calls::stateEvent(const CallDto& dto) const {
  return Json{{"type", "call.state"}, {"call", dto.toJson()}};
}

// The address is the call's, but the token is issued for one person, so this event must never go
// through toBoth.
Json Calls::tokenEvent(const Live& live, const std::string& accountId) {
  return Json{{"type", "call.token"},
              {"callId", live.dto.id},
              {"url", room_.address(live.dto.id)},
              {"token", room_.issueToken(live.dto.id, accountId)}};
}

void Calls::toBoth(const Live& live, const Json& event) {
  outlet_.toAccount(live.dto.callerId, event);
  outlet_.toAccount(live.calleeId, event);
}

// A ringing call counts as much as an active one, for the caller and the callee alike. Ended calls
// have left calls_ and do not count.
bool Calls::busy(const std::string& accountId) const {
  for (const auto& [id, live] : calls_) {
    if (live.dto.callerId == accountId || live.calleeId == accountId) return true;
  }
  return false;
}

// Null stands both for an unknown or ended call and for an account outside it, so a stranger
// cannot tell the two apart. The pointer leads into calls_ and is dead once finish has run.
Calls::Live* Calls::running(const std::string& callId, const std::string& accountId) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return nullptr;
  Live& live = found->second;
  return live.dto.callerId == accountId || live.calleeId == accountId ? &live : nullptr;
}

void Calls::start(const Actor& actor, const ClientCallStart& event) {
  std::optional<std::string> callee = chats_.otherMember(event.chatId, actor.accountId);
  if (!callee) return skipCall(event.kType, "not a member");
  // A refusal is used up by one start. It is looked up after the membership check, so a start
  // skipped there leaves it in place. The reason is copied first because the erase destroys the
  // entry that holds it.
  if (auto refusal = refusals_.find(actor.accountId); refusal != refusals_.end()) {
    const std::string reason = refusal->second;
    refusals_.erase(refusal);
    outlet_.toAccount(actor.accountId,
                      Json{{"type", "call.refused"}, {"chatId", event.chatId}, {"reason", reason}});
    return;
  }
  Live live;
  live.dto.id = newId();
  live.dto.chatId = event.chatId;
  live.dto.callerId = actor.accountId;
  live.dto.video = event.video;
  live.dto.state = {"ringing"};
  live.dto.createdAt = isoTime(clock_.nowMs());
  live.calleeId = *callee;
  // Asked before the new call enters calls_, or the call would find its own two people busy.
  if (busy(actor.accountId) || busy(*callee)) {
    // Nothing rings: the caller learns at once, and the chat keeps a line of it.
    const std::string id = live.dto.id;
    // finish works on an entry of calls_ and erases it, so even a call that never rings is stored
    // first. The id was copied beforehand because the move may empty the one in live.
    auto [it, added] = calls_.emplace(id, std::move(live));
    finish(it->second, "busy");
    return;
  }
  const std::string id = live.dto.id;
  Live& stored = calls_.emplace(id, std::move(live)).first->second;
  outlet_.toAccount(stored.calleeId, Json{{"type", "call.ringing"}, {"call", stored.dto.toJson()}});
  outlet_.toAccount(stored.dto.callerId, stateEvent(stored.dto));
  // The caller waits in the room while it rings, so that an answer meets them there.
  room_.open(id, stored.dto.callerId, stored.calleeId, stored.dto.video);
  outlet_.toAccount(stored.dto.callerId, tokenEvent(stored, stored.dto.callerId));
  // The timer holds the id, not a reference, because the call may have ended by then. With the
  // default 50'000 ms, a call still ringing after 50 seconds ends as "missed"; an answered one is
  // no longer "ringing" and is left alone.
  stored.ring = clock_.singleShot(timing_.ringMs, [this, id] {
    auto found = calls_.find(id);
    if (found != calls_.end() && found->second.dto.state == "ringing")
      finish(found->second, "missed");
  });
}

void Calls::accept(const Actor& actor, const ClientCallAccept& event) {
  Live* live = running(event.callId, actor.accountId);
  // The caller cannot answer their own call. When two devices of the callee accept, the second
  // finds the state "active" and is skipped, so one device alone gets the token.
  if (!live || live->calleeId != actor.accountId || live->dto.state != "ringing")
    return skipCall(event.kType, "no call ringing for this account");
  live->ring.cancel();
  live->dto.state = {"active"};
  live->dto.answeredAt = isoTime(clock_.nowMs());
  room_.answered(live->dto.id);
  // The token goes only to the callee's device that answered (the scripted peer has no
  // connection and needs none); the caller has had theirs since it rang.
  if (actor.connection) outlet_.toConnection(actor.connection, tokenEvent(*live, live->calleeId));
  toBoth(*live, stateEvent(live->dto));
  // Whoever is not in the room by now has the same grace to come as one who left it.
  const std::vector<std::string> members = room_.members(live->dto.id);
  for (const std::string& person : {live->dto.callerId, live->calleeId}) {
    // Someone who already has an entry in roomGone keeps it, so the answer does not give them a
    // fresh grace. For example, a callee not yet in the room at the answer has 15'000 ms by
    // default to join before vanished looks for them.
    if (std::find(members.begin(), members.end(), person) == members.end() &&
        !live->roomGone.contains(person))
      onPresence(live->dto.id, person, false);
  }
}

void Calls::decline(const Actor& actor, const ClientCallDecline& event) {
  Live* live = running(event.callId, actor.accountId);
  if (!live || live->calleeId != actor.accountId || live->dto.state != "ringing")
    return skipCall(event.kType, "no call ringing for this account");
  finish(*live, "declined");
}

void Calls::end(const Actor& actor, const ClientCallEnd& event) {
  Live* live = running(event.callId, actor.accountId);
  if (!live) return skipCall(event.kType, "no such call");
  // While it rings, the outcome depends on who ends it and the failed flag is not looked at: the
  // caller's end is "cancelled", the callee's is "declined", the same as through decline.
  if (live->dto.state == "ringing") {
    finish(*live, actor.accountId == live->dto.callerId ? "cancelled" : "declined");
  } else {
    finish(*live, event.failed ? "failed" : "completed");
  }
}

// The reference must lead into calls_, and the entry is gone on return, so a caller must not touch
// it afterwards.
void Calls::finish(Live& live, const std::string& outcome) {
  live.ring.cancel();
  const std::int64_t now = clock_.nowMs();
  // The call lasted as long as both were in its room.
  std::optional<std::int64_t> duration;
  // Read before the room closes. Only an answered call that completed gets a duration, 0 if the
  // room has none to give; for the other outcomes the line carries no duration at all.
  if (live.dto.answeredAt && outcome == "completed")
    duration = room_.togetherMs(live.dto.id).value_or(0);
  live.dto.state = {"ended"};
  live.dto.outcome = CallDtoOutcome{outcome};
  live.dto.endedAt = isoTime(now);
  // The state goes first: a client whose room closes under a running call tries to rejoin.
  toBoth(live, stateEvent(live.dto));
  room_.close(live.dto.id);
  // The line is posted in the caller's name, whoever ended the call.
  messages_.postCall(live.dto.callerId, live.dto.chatId,
                     CallLineDto{.callId = live.dto.id,
                                 .video = live.dto.video,
                                 .outcome = {outcome},
                                 .durationMs = duration});
  // A copy, since the erase destroys live and the id inside it. The finished state goes into
  // ended_ first, so that call still finds it.
  const std::string id = live.dto.id;
  ended_[id] = live.dto;
  calls_.erase(id);
}

void Calls::onPresence(const std::string& callId, const std::string& accountId, bool in) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return;
  Live& live = found->second;
  if (in) {
    // Coming back drops the pending grace; a later departure starts a full one again.
    live.roomGone.erase(accountId);
    return;
  }
  live.roomGone[accountId] =
      clock_.singleShot(timing_.goneMs, [this, callId, accountId] { vanished(callId, accountId); });
}

void Calls::accountOnline(const std::string& accountId, bool online) {
  for (auto& [id, live] : calls_) {
    if (live.dto.callerId != accountId && live.calleeId != accountId) continue;
    if (online) {
      live.offline.erase(accountId);
      continue;
    }
    // Losing every realtime socket does not by itself end the call: vanished looks at the room
    // when the grace is over, and a person still in there keeps the call going.
    live.offline[accountId] = clock_.singleShot(
        timing_.goneMs, [this, callId = id, accountId] { vanished(callId, accountId); });
  }
}

// Both graces end here, the one for the room and the one for the account's sockets. The call is
// looked up again because it may have ended during the wait, and the room's current members
// decide, not the event that started the timer.
void Calls::vanished(const std::string& callId, const std::string& accountId) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return;
  Live& live = found->second;
  const std::vector<std::string> members = room_.members(callId);
  if (std::find(members.begin(), members.end(), accountId) != members.end()) return;
  serviceLog(QStringLiteral("call"), QStringLiteral("a person of a call is gone"));
  if (live.dto.state == "ringing") {
    // A callee who is gone may still answer elsewhere; the ring runs out by itself.
    if (accountId == live.dto.callerId) finish(live, "cancelled");
    return;
  }
  // What counts is whether the room has a time together, not how long it is: a value of 0 ms still
  // gives "completed", and only no value gives "failed".
  finish(live, room_.togetherMs(callId) ? "completed" : "failed");
}

void Calls::camera(const Actor& actor, const ClientCallCamera& event) {
  Live* live = running(event.callId, actor.accountId);
  if (!live || live->dto.state != "active") return skipCall(event.kType, "no active call");
  // Only the other person is told; the sender's own devices get no echo.
  const std::string& other =
      actor.accountId == live->dto.callerId ? live->calleeId : live->dto.callerId;
  outlet_.toAccount(other, Json{{"type", "call.camera"},
                                {"callId", event.callId},
                                {"userId", actor.accountId},
                                {"on", event.on}});
}

void Calls::translate(const Actor& actor, const ClientCallTranslate& event) {
  Live* live = running(event.callId, actor.accountId);
  if (!live || live->dto.state != "active") return skipCall(event.kType, "no active call");
  // Only announces the state to both people; the call's own data does not change.
  toBoth(*live, Json{{"type", "call.translation"}, {"callId", event.callId}, {"state", "on"}});
}

void Calls::retranslate(const Actor& actor, const ClientCallRetranslate& event) {
  Live* live = running(event.callId, actor.accountId);
  if (!live || live->dto.state != "active") return skipCall(event.kType, "no active call");
  if (!room_.retranslate(event.callId, event.lineId)) skipCall(event.kType, "no such line");
}

void Calls::notice(const Actor& actor, const ClientCallNotice& event) {
  Live* live = running(event.callId, actor.accountId);
  if (!live || live->dto.state != "active") return skipCall(event.kType, "no active call");
  // "shown" changes nothing for either person, so nobody is told. "off" names the account that
  // declined, and any other choice turns translation on for both.
  if (event.choice == "shown") return;
  Json out{{"type", "call.translation"}, {"callId", event.callId}};
  if (event.choice == "off") {
    out["state"] = "off";
    out["by"] = actor.accountId;
    out["why"] = "declined";
  } else {
    out["state"] = "on";
  }
  toBoth(*live, out);
}

void Calls::refuseNext(const std::string& accountId, const std::string& reason) {
  refusals_[accountId] = reason;
}

// A call that still rings gives false, like an unknown one; both people are asked only once it is
// active.
bool Calls::askNotice(const std::string& callId, bool full) {
  auto found = calls_.find(callId);
  if (found == calls_.end() || found->second.dto.state != "active") return false;
  toBoth(found->second, Json{{"type", "call.notice.ask"}, {"callId", callId}, {"full", full}});
  return true;
}

std::optional<CallDto> Calls::call(const std::string& callId) const {
  if (auto found = calls_.find(callId); found != calls_.end()) return found->second.dto;
  if (auto found = ended_.find(callId); found != ended_.end()) return found->second;
  return std::nullopt;
}

}  // namespace mirelvoss::localservice
