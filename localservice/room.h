#pragma once
// The media room of each running call, on its own socket path "/room/<call id>": who may
// join (a token bound to one account and one call), who is in the room and which tracks each
// publishes, the WebRTC signalling relayed between the two people (opaque here), and the data
// packets of the call's translation agent, played by a script.
//
// One JSON object per text frame. The client sends
//   {"type": "tracks", "tracks": [{"sid", "name", "kind", "source", "muted"}, ...]}
//   {"type": "signal", "to": <the other person's id>, "data": <anything>}
//   {"type": "data", "topic": <text>, "payload": <text>}
//   {"type": "media", "up": <whether the other person's media reaches this member>}
// and is sent
//   {"type": "room.joined", "identity", "sid", "members": [<member>, ...]}   (the others)
//   {"type": "member.joined", "member": <member>}   {"type": "member.left", "identity"}
//   {"type": "member.tracks", "member": <member>}
//   {"type": "member.media", "identity", "hears"}   (a member's media report, as it changes)
//   {"type": "signal", "from", "data"}   {"type": "data", "from", "topic", "payload"}
// where a member is {"identity", "sid", "weak", "hears", "tracks"}: "hears" is its latest media
// report (the service's own members always hear). "from" is always the identity of
// the member whose socket sent it, set here: a packet cannot name its own sender. The agent is
// the member "agent:<call id>"; its packets carry LiveData on the topic "captions".
//
// With media on (enableMedia), the service's own members carry real media: the scripted peer
// joins the room of a call it placed or answered (announcing its microphone, and its camera in a
// video call), and the agent speaks each person's translated voice (localservice/room_media.h).
// Signals to them go there; the agent takes signals only for its own voice links.
//
// A token admits one socket at a time for as long as its call runs: a newer socket with it
// takes the place of the older one, which is closed (a client coming back after a drop may
// be here before the old socket's end is noticed). A token of another call is refused (403);
// an unknown token, or one of a call that ended, is refused 401. A frame that is not JSON, larger
// than kMaxMessageBytes, of an unknown type or addressed to someone outside the call is dropped.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "app/gen/wire.h"
#include "base/clock.h"
#include "localservice/http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace mirelvoss::localservice {

class Accounts;
class RoomMedia;

struct AgentTiming {
  std::int64_t paceMs = 1'500;  // between two packets of the agent's script
};

// A member's socket is pinged every pingMs; one that has said nothing, not even a pong, for
// silentMs is closed, as when its network went without a close. Real time, not the clock's.
struct RoomLiveness {
  int pingMs = 5'000;
  int silentMs = 10'000;
};

class Room : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxMessageBytes = 16 * 1024;
  static constexpr int kMaxTracks = 8;

  Room(Accounts& accounts, Clock& clock, AgentTiming timing = {}, QObject* parent = nullptr);
  ~Room() override;

  QWebSocketServer* webSockets() const { return webSockets_; }
  // For HttpServer: nothing lets the upgrade go on, a response refuses it.
  std::optional<HttpResponse> checkUpgrade(const HttpRequest& request);
  // "ws://127.0.0.1:<port>", where the rooms' addresses begin.
  void setBase(const QString& base) { base_ = base; }
  void setTiming(AgentTiming timing) { timing_ = timing; }
  void setLiveness(RoomLiveness liveness);
  // Rooms opened from now on carry the media of the scripted peer and the agent's voice.
  void enableMedia();
  RoomMedia* media() const { return media_.get(); }

  // For the calls: a call's room opens when it rings and closes when it ends (its sockets are
  // closed and its tokens die). A scripted person comes into it when it opens for the call
  // they placed, or when they answered (answered).
  void open(const std::string& callId, const std::string& callerId, const std::string& calleeId,
            bool video = false);
  void answered(const std::string& callId);
  void close(const std::string& callId);
  std::string address(const std::string& callId) const;
  std::string issueToken(const std::string& callId, const std::string& accountId);
  // The agent sends that line again, translated anew; false when it sent no such line.
  bool retranslate(const std::string& callId, const std::string& lineId);
  // The agent sends a packet of its own; false when the call has no room.
  bool agentSend(const std::string& callId, const Json& liveData);
  // Closes the member's socket as a broken link would, the call going on; false when it has
  // none. For tests.
  bool drop(const std::string& callId, const std::string& identity);
  // Breaks the member's socket without the room noticing, as when the network goes and no
  // close arrives and no silence is looked for: the member stays in until a newer socket takes
  // its place. For tests.
  bool cut(const std::string& callId, const std::string& identity);
  // Told whenever a person comes into a call's room or the last socket of theirs leaves it.
  void onPresence(
      std::function<void(const std::string& callId, const std::string& identity, bool in)> fn) {
    presence_ = std::move(fn);
  }
  // How long both people have been in the room together, each hearing the other, so far; none
  // when they never were.
  std::optional<std::int64_t> togetherMs(const std::string& callId) const;
  // The identities in the room now (the agent first).
  std::vector<std::string> members(const std::string& callId) const;

 private:
  struct Member {
    QWebSocket* socket = nullptr;  // none for the agent
    std::string identity;
    std::string sid;
    Json tracks = Json::array();
    bool hears = false;  // the other person's media reaches this member (the service's always)
  };
  struct Call {
    std::string id;
    std::string callerId;
    std::string calleeId;
    bool video = false;
    std::vector<Member> members;        // the agent first, then the people in the order they came
    std::map<std::string, Json> lines;  // the agent's final lines by id
    int step = 0;
    TimerHandle pace;
    std::optional<std::int64_t> togetherMs;  // both people in, hearing each other, before bothSince
    std::optional<std::int64_t> bothSince;
  };
  struct Ticket {
    std::string callId;
    std::string accountId;
  };
  struct Pending {
    std::string callId;
    std::string accountId;
    std::string tokenDigest;
  };

  // The person, when played by the service with media on, comes into the call's room.
  void enterScripted(const std::string& callId, const std::string& person);
  void onNewConnection();
  void onText(QWebSocket* socket, const QString& text);
  void onClosed(QWebSocket* socket);
  // Pings every socket, and closes the ones silent too long.
  void checkLiveness();
  // Takes the socket out of the room without telling anyone; it is closed and deleted.
  void retire(QWebSocket* socket);
  // Follows whether both people are in the room now.
  void count(Call& call);
  Call* callOf(QWebSocket* socket, Member** member = nullptr);
  void toOthers(Call& call, const std::string& except, const Json& event);
  void send(QWebSocket* socket, const Json& event);
  static Json memberJson(const Member& member);
  void fromAgent(const std::string& callId, Call& call, const Json& liveData);
  void agentStep(const std::string& callId);
  // A signal of one of the service's members to a person's socket.
  void relay(const std::string& callId, const std::string& from, const std::string& to,
             const Json& data);

  Accounts& accounts_;
  Clock& clock_;
  AgentTiming timing_;
  QString base_;
  QWebSocketServer* webSockets_;
  std::map<std::string, Call> calls_;
  std::map<std::string, Ticket> tickets_;       // by token digest
  std::map<std::string, QWebSocket*> inUse_;    // token digest → its open socket
  std::map<QWebSocket*, std::string> sockets_;  // socket → token digest
  std::map<std::string, Pending> pending_;      // by peer address and port, until the handshake
  RoomLiveness liveness_;
  QTimer* pings_;
  QElapsedTimer uptime_;
  std::map<QWebSocket*, qint64> heard_;  // socket → when it last said anything, on uptime_
  std::unique_ptr<RoomMedia> media_;
  std::function<void(const std::string&, const std::string&, bool)> presence_;
};

}  // namespace mirelvoss::localservice
