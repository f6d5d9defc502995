#pragma once
// One member's peer connection to another member of a room, with its negotiation: the offerer
// opens a session and offers, and offers anew when the other side says it is ready with a fresh
// peer connection after an answered one; the other side answers whatever offer comes and
// starts afresh when a new session's offer comes. Signals that do not read, or belong to
// another session, are dropped and logged. The offerer negotiates afresh when ICE fails
// (webrtcbin of GStreamer 1.22 has no ICE restart).
//
//   PeerSession session(media, /*offerer=*/true, {
//       .send = [&](const Json& data) { relay(to, data); },
//       .prepared = [](PeerLink& link) { link.addMic(); },   // each new peer connection
//   });
//   session.start();
//   session.take(dataFromTheOtherMember);

#include <functional>
#include <memory>
#include <string>

#include "base/strict_json.h"
#include "base/webrtc/webrtc_peer.h"

namespace mirelvoss {

class PeerSession {
 public:
  struct Handlers {
    std::function<void(const json::Json&)> send;
    // A new peer connection was made and started: add its sources.
    std::function<void(PeerLink&)> prepared;
    // Its media handlers; description and candidate are the session's own.
    PeerLink::Handlers media;
  };

  PeerSession(WebRtcMedia media, bool offerer, Handlers handlers);

  // The offerer makes its peer connection and offers; the other side waits for an offer.
  void start();
  // A signal of the other member; false when it was dropped.
  bool take(const json::Json& data);

  PeerLink* link() const { return link_.get(); }
  bool up() const { return up_; }

 private:
  void open(const std::string& session);
  void log(const QString& text) const {
    if (handlers_.media.log) handlers_.media.log(text);
  }

  WebRtcMedia media_;
  bool offerer_;
  Handlers handlers_;
  std::unique_ptr<PeerLink> link_;
  std::string session_;
  bool up_ = false;
};

}  // namespace mirelvoss
