/*
 * Turns the other member's JSON into a checked PeerSignal and builds the JSON for what this side
 * sends. The builders write the same field names that readPeerSignal looks for, so a signal made
 * here reads back on the other side.
 */
#include "base/webrtc/peer_signal.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringList>

namespace mirelvoss {

std::optional<PeerSignal> readPeerSignal(const json::Json& data, QString* why) {
  auto drop = [why](const char* text) {
    if (why) *why = QString::fromLatin1(text);
    return std::nullopt;
  };
  const json::Json& kind = json::field(data, "kind");
  // Tested before the session, because this kind carries none.
  if (kind == "ready") return PeerSignal{.kind = "ready"};
  const json::Json& session = json::field(data, "session");
  // The type tests stand before get_ref, which needs a string to refer to.
  if (!kind.is_string() || !session.is_string() || session.get_ref<const std::string&>().empty())
    return drop("dropped a signal that does not read");
  PeerSignal signal;
  signal.kind = kind.get<std::string>();
  signal.session = session.get<std::string>();
  if (signal.kind == "offer" || signal.kind == "answer") {
    const json::Json& sdp = json::field(data, "sdp");
    if (!sdp.is_string()) return drop("dropped a description that does not read");
    signal.sdp = sdp.get<std::string>();
  } else if (signal.kind == "candidate") {
    const json::Json& mline = json::field(data, "mline");
    const json::Json& candidate = json::field(data, "candidate");
    // Indexes 0 to 64 pass; 65, -1 and 1.5 are dropped, so the conversion to int below cannot
    // overflow.
    if (!mline.is_number_unsigned() || mline.get<std::uint64_t>() > 64 || !candidate.is_string() ||
        !candidate.get_ref<const std::string&>().starts_with("candidate:"))
      return drop("dropped a candidate that does not parse");
    signal.mline = mline.get<int>();
    signal.candidate = candidate.get<std::string>();
  } else {
    return drop("dropped a signal of an unknown kind");
  }
  return signal;
}

json::Json descriptionSignal(const std::string& session, const std::string& type,
                             const std::string& sdp) {
  return json::Json{{"kind", type}, {"sdp", sdp}, {"session", session}};
}

json::Json candidateSignal(const std::string& session, int mline, const std::string& candidate) {
  return json::Json{
      {"kind", "candidate"}, {"mline", mline}, {"candidate", candidate}, {"session", session}};
}

json::Json readySignal() {
  return json::Json{{"kind", "ready"}};
}

// A random 64-bit number in hex without leading zeros: 255 would give "ff". It has at least one
// digit, so it passes the reader's test for an empty session.
std::string newPeerSession() {
  return QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
}

bool candidateOnLoopback(const std::string& candidate) {
  // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ ..."
  const QStringList parts = QString::fromStdString(candidate).split(u' ', Qt::SkipEmptyParts);
  if (parts.size() < 6) return false;
  QHostAddress address;
  if (!address.setAddress(parts[4])) return false;
  return address.isLoopback();
}

}  // namespace mirelvoss
