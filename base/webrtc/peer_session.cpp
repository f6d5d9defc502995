/*
 * Holds at most one link at a time and ties each negotiation to a session id. open replaces the
 * link and wraps its handlers so that descriptions and candidates leave under the current id. take
 * reads what the other member sent, compares its session and role with the state here, and passes
 * on what fits or opens a new link first.
 */
#include "base/webrtc/peer_session.h"

#include "base/webrtc/peer_signal.h"

namespace mirelvoss {

PeerSession::PeerSession(WebRtcMedia media, bool offerer, Handlers handlers)
    : media_(std::move(media)), offerer_(offerer), handlers_(std::move(handlers)) {}

void PeerSession::start() {
  if (offerer_) open(newPeerSession());
}

void PeerSession::open(const std::string& session) {
  link_.reset();
  up_ = false;
  session_ = session;
  PeerLink::Handlers media = handlers_.media;
  media.description = [this](const std::string& type, const std::string& sdp) {
    handlers_.send(descriptionSignal(session_, type, sdp));
  };
  media.candidate = [this](int mline, const std::string& candidate) {
    handlers_.send(candidateSignal(session_, mline, candidate));
  };
  media.ice = [this, tell = handlers_.media.ice](IceState state) {
    up_ = state == IceState::connected || state == IceState::completed;
    if (tell) tell(state);
    // Comes last because open destroys the link whose state is being told. The answering side does
    // nothing here and waits for the new offer.
    if (state == IceState::failed && offerer_) open(newPeerSession());
  };
  auto link = std::make_unique<PeerLink>(media_, offerer_, std::move(media));
  // A link that does not start goes at once and link_ stays null, so answers and candidates are
  // dropped until open succeeds.
  if (!link->start()) return;
  link_ = std::move(link);
  if (handlers_.prepared) handlers_.prepared(*link_);
}

bool PeerSession::take(const json::Json& data) {
  QString why;
  std::optional<PeerSignal> signal = readPeerSignal(data, &why);
  if (!signal) {
    log(why);
    return false;
  }
  if (signal->kind == "ready") {
    // The other member made a fresh peer connection: the one answered here before is gone.
    if (offerer_ && link_ && link_->hasRemoteDescription()) open(newPeerSession());
    return true;
  }
  if (signal->kind == "offer") {
    if (offerer_) {
      log(QStringLiteral("dropped an offer this side does not take"));
      return false;
    }
    // An offer under the current id goes to the existing link; a new id, or no link, gets a fresh
    // one.
    if (signal->session != session_ || !link_) open(signal->session);
    if (!link_ || !link_->takeDescription("offer", signal->sdp)) {
      log(QStringLiteral("dropped an offer that does not parse"));
      return false;
    }
    return true;
  }
  if (signal->session != session_ || !link_) {
    log(QStringLiteral("dropped a signal of another session"));
    return false;
  }
  if (signal->kind == "answer") {
    if (!offerer_ || link_->hasRemoteDescription() ||
        !link_->takeDescription("answer", signal->sdp)) {
      log(QStringLiteral("dropped an answer that does not parse or fit"));
      return false;
    }
    return true;
  }
  if (!media_.iceAddresses.empty() && !candidateOnLoopback(signal->candidate)) {
    log(QStringLiteral("dropped a candidate off this machine"));
    return false;
  }
  link_->takeCandidate(signal->mline, signal->candidate);
  return true;
}

}  // namespace mirelvoss
