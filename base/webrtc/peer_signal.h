#pragma once
// The signalling between two members of a call's room, which the room relays as opaque JSON:
//
//   {"kind": "offer" | "answer", "session": <id>, "sdp": <text>}
//   {"kind": "candidate", "session": <id>, "mline": <n>, "candidate": "candidate:..."}
//   {"kind": "ready"}
//
// The offerer picks a new session id for each negotiation; whatever names another session
// belongs to an earlier one. The answering side says "ready" when it made a fresh peer
// connection that waits for an offer: one that it answered before is gone.
//
//   QString why;
//   std::optional<PeerSignal> signal = readPeerSignal(data, &why);   // none: log why, drop it

#include <optional>
#include <string>

#include <QString>

#include "base/strict_json.h"

namespace mirelvoss {

struct PeerSignal {
  std::string kind;     // "offer", "answer", "candidate" or "ready"
  std::string session;  // empty for "ready"
  std::string sdp;
  int mline = -1;
  std::string candidate;
};

std::optional<PeerSignal> readPeerSignal(const json::Json& data, QString* why);
json::Json descriptionSignal(const std::string& session, const std::string& type,
                             const std::string& sdp);
json::Json candidateSignal(const std::string& session, int mline, const std::string& candidate);
json::Json readySignal();
std::string newPeerSession();

// Whether a candidate line names an address on this machine's loopback (127.0.0.0/8 or ::1).
bool candidateOnLoopback(const std::string& candidate);

}  // namespace mirelvoss
