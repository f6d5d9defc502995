/*
 * Holds the room logic that needs no room client: finding a peer's track, telling agents and
 * refusals by their text, and passing events to listeners. RoomStreams keeps its lists in a shared
 * State; subscriptions point to it weakly and deliveries hold it strongly, so either may outlast
 * the RoomStreams object. Closing is final.
 */
#include "app/core/call/call_room.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace mirelvoss {

std::optional<RoomTrack> RoomPeer::trackOf(RoomTrackSource source) const {
  for (const RoomTrack& track : tracks) {
    if (track.source == source) return track;
  }
  return std::nullopt;
}

std::string agentIdentity(const std::string& callId) {
  return "agent:" + callId;
}

bool isAgentIdentity(std::string_view identity) {
  return identity.starts_with("agent:");
}

bool isMediaRefusal(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be. "NotAllowedError" becomes "notallowederror" and matches the
  // first word.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : {"notallowed", "permission", "denied"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

struct RoomStreams::State {
  template <class F>
  struct List {
    // Rises with each listener and is not reused, so a late cancellation cannot remove a newer
    // listener, and the map's key order is the order of arrival.
    int next = 0;
    std::map<int, F> listeners;  // by the order they came
  };
  List<std::function<void(RoomLink)>> links;
  List<std::function<void(const std::vector<RoomPeer>&)>> peers;
  List<std::function<void(const RoomData&)>> data;
  bool closed = false;
};

namespace {

// The list must be a member of the given state: the subscription keeps a bare reference to it,
// valid exactly while the weak pointer can still be locked. After close the listener is dropped
// and the subscription is empty.
template <class State, class List, class F>
Subscription addListener(const std::shared_ptr<State>& state, List& list, F listener) {
  if (state->closed) return {};
  const int id = list.next++;
  list.listeners.emplace(id, std::move(listener));
  std::weak_ptr<State> weak = state;
  return Subscription([weak, &list, id] {
    if (std::shared_ptr<State> alive = weak.lock()) list.listeners.erase(id);
  });
}

template <class State, class List, class... A>
void deliver(const std::shared_ptr<State>& state, List& list, const A&... args) {
  if (state->closed) return;
  // Iterating a copy lets a listener add or cancel listeners without invalidating the loop. One
  // added during a delivery first hears the next event.
  const auto listeners = list.listeners;
  for (const auto& [id, listener] : listeners) {
    // A listener cancelled by an earlier one in this delivery hears nothing more.
    if (state->closed || !list.listeners.contains(id)) continue;
    listener(args...);
  }
}

}  // namespace

RoomStreams::RoomStreams() : state_(std::make_shared<State>()) {}
RoomStreams::~RoomStreams() = default;

Subscription RoomStreams::listenConnection(std::function<void(RoomLink)> listener) {
  return addListener(state_, state_->links, std::move(listener));
}

Subscription RoomStreams::listenParticipants(
    std::function<void(const std::vector<RoomPeer>&)> listener) {
  return addListener(state_, state_->peers, std::move(listener));
}

Subscription RoomStreams::listenData(std::function<void(const RoomData&)> listener) {
  return addListener(state_, state_->data, std::move(listener));
}

void RoomStreams::link(RoomLink link) {
  // The local reference keeps the State alive if a listener destroys this RoomStreams during the
  // delivery; the same holds for the two methods below.
  std::shared_ptr<State> keep = state_;
  deliver(keep, keep->links, link);
}

void RoomStreams::participants(const std::vector<RoomPeer>& peers) {
  std::shared_ptr<State> keep = state_;
  deliver(keep, keep->peers, peers);
}

void RoomStreams::data(const RoomData& data) {
  std::shared_ptr<State> keep = state_;
  deliver(keep, keep->data, data);
}

void RoomStreams::close() {
  // The flag also stops a delivery in progress, whose copied list the clearing below does not
  // touch.
  state_->closed = true;
  state_->links.listeners.clear();
  state_->peers.listeners.clear();
  state_->data.listeners.clear();
}

bool RoomStreams::closed() const {
  return state_->closed;
}

}  // namespace mirelvoss
