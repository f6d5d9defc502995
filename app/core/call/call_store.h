#pragma once
// The call state machine: one call at a time, driven by the service's call events on the
// realtime socket and by the user's commands, sending the matching client events back on the
// same socket, and publishing the CallView. The service gives each call its id and its state;
// the store keeps what this device knows besides (placed or accepted here, ended here, the
// media token, one guard timer) and ends calls that never connect.
//
//   auto store = container.read(callStoreProvider);    // one per build; see callStoreProvider
//   if (!store->start(chatId, /*video=*/false)) ...;    // the view says why (note, dialog)
//   store->accept(callId);  store->hangUp();
//   store->setMic(false);  store->setTranslate("voice", std::nullopt);
//   Subscription s = store->listen([](const CallView& view) { ... });
//
// Once a call has its token the store opens its media session (call_session.h) over a room
// from callRoomFactoryProvider and follows it: link, the other person's media, the local
// state it announces to the service, and the translation agent's captions and notes.
//
// Client events go out only while the socket is open; nothing is queued. Every timer runs on
// the clock it was made with. Everything runs on the event loop thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QPointer>

#include "app/core/call/call_host.h"
#include "app/core/call/call_prefs.h"
#include "app/core/call/call_room.h"
#include "app/core/call/call_room_video.h"
#include "app/core/call/call_session.h"
#include "app/core/call/call_view.h"
#include "app/core/socket/socket.h"
#include "app/platform/microphone.h"
#include "base/clock.h"
#include "base/notifier.h"
#include "base/ordered_set.h"
#include "base/subscription.h"

namespace mirelvoss {

class CallStore : public Notifier<CallView> {
 public:
  static constexpr std::int64_t kDialMs = 55'000;
  static constexpr std::int64_t kTokenWaitMs = 55'000;
  static constexpr std::int64_t kRingMs = 55'000;
  static constexpr std::int64_t kAcceptMs = 10'000;
  static constexpr std::int64_t kActiveMs = 2'000;
  static constexpr std::int64_t kLingerMs = 2'000;
  static constexpr std::int64_t kPendingAcceptMs = 55'000;
  static constexpr std::int64_t kEarlyHangUpMs = 55'000;
  static constexpr std::size_t kRemembered = 32;
  // While a call is under way the store looks at the clock every kTickMs; a gap of more than
  // kStallMs means this program was stopped (the computer slept), and its person heard nothing
  // meanwhile.
  static constexpr std::int64_t kTickMs = 250;
  static constexpr std::int64_t kStallMs = 3'000;
  // The other side notices a gap in this side's media (and stops its clock) a second to a
  // second and a half after its last packet played, which is up to a fifth of a second after it
  // was sent, looking every half second; a stopped program counts its clock up to its last look
  // before the stop plus the middle of that.
  static constexpr std::int64_t kUnnoticedGapMs = 1'400;
  // After a stop the link shows weak until the room says whether media arrives (it looks twice a
  // second), or this long.
  static constexpr std::int64_t kUnsureMs = 2'000;

  // What a build takes. The readers are asked when the store needs them (at a call's start,
  // at its media opening), not at build.
  struct Parts {
    std::shared_ptr<ChatSocket> socket;  // none: nothing rings and nothing starts
    std::string me;                      // empty: likewise
    Clock* clock = nullptr;
    std::shared_ptr<CallHost> host;
    std::function<Microphone*()> microphone;
    std::function<CallPrefsLoader()> prefsLoader;
    std::function<CallRoomFactory()> roomFactory;  // none, or an empty one: no room is joined
    std::function<std::shared_ptr<CallConnectivity>()> connectivity;
  };

  explicit CallStore(Parts parts);
  ~CallStore() override;

  // Follows the socket and the host when there are a socket and a user; publishes idle.
  void build();
  // Tears a call down without any client event and stops following; the view stays as it
  // was. Once only; every command and event is ignored afterwards.
  void close();
  bool closed() const { return closed_; }

  // Places a call: true when it was begun (the microphone is being asked). A running call is
  // brought back instead (false); with the socket closed the note "call.offline" (false).
  bool start(const std::string& chatId, bool video);
  // Answers the ringing call with that id; true when "call.accept" went out now. An id that
  // has not rung yet is kept 55 s and answered when it rings.
  bool accept(const std::string& callId, bool cameraOff = false);
  // Refuses the ringing incoming call.
  void decline();
  // Ends the current call; a call still ringing here is declined.
  void hangUp();
  void restore();
  void minimize();
  void dismissNote();
  void dismissDialog();
  // Whatever shows the call's time as it runs asks this first: after a stop of this program
  // (the computer slept) the call is settled before it is drawn, never shown connected on what
  // was known before the stop.
  void noticeStop();

  // In-call commands: they act only on a current call placed or accepted here, not ended.
  void setMic(bool on);
  void setCamera(bool on);
  void flipCamera();
  // This user's choice for this call; either may be left out. Sent once the call is active.
  void setTranslate(std::optional<std::string> mode, std::optional<std::string> selfView);
  // Asks for a final caption line to be translated again; true when the request went out.
  bool retranslate(const std::string& lineId);
  // The answer to the AI notice: translation on or off.
  void answerNotice(bool on);
  void noticeShown();
  // The current call's camera tracks, or none.
  std::shared_ptr<RoomVideoTrack> localVideoTrack() const;
  std::shared_ptr<RoomVideoTrack> remoteVideoTrack() const;

  // Set by the phone's ringing code: accepting this id always turns the camera off.
  void setOpenedCallId(std::optional<std::string> callId) { openedCallId_ = std::move(callId); }

  // Ids of ended calls, oldest first (at most 32): their late events are ignored.
  std::vector<std::string> rememberedIds() const { return remembered_.toVector(); }

 private:
  struct Live;
  struct HangUpEntry {
    QDateTime until;
    bool failed = false;
    std::shared_ptr<Live> live;
    std::optional<std::string> callId;
  };
  struct PendingAccept {
    std::string callId;
    bool cameraOff = false;
    QDateTime until;
  };

  void onEvent(const ServerEvent& event);
  void onState(const SocketState& state);
  void onRinging(const CallDto& call);
  void onCallState(const CallDto& call);
  void onToken(const ServerCallToken& token);
  void onRefused(const ServerCallRefused& refused);
  void onTranslation(const ServerCallTranslation& event);
  void onNoticeAsk(const ServerCallNoticeAsk& event);
  void onHold(bool held);
  void onPlatformHangUp(PlatformHangUp& request);

  std::shared_ptr<Live> begin(std::optional<std::string> callId, const std::string& chatId,
                              bool outgoing, bool video);
  void ring(const CallDto& call);
  bool acceptLive(const std::shared_ptr<Live>& live, bool cameraOff);
  void hangUpLive(const std::shared_ptr<Live>& live, const std::string& reason,
                  bool failed = false);
  void finish(const std::shared_ptr<Live>& live, const std::string& reason);
  void stop(Live& live);
  void clear(const std::shared_ptr<Live>& live);
  void mediaLost(const std::shared_ptr<Live>& live);
  bool matches(const Live& live, const CallDto& call) const;
  bool isCurrent(const std::shared_ptr<Live>& live) const;
  void remember(const std::string& callId);
  void arm(const std::shared_ptr<Live>& live, std::int64_t ms,
           std::function<void(const std::shared_ptr<Live>&)> action);

  // The asynchronous steps; each re-checks that its call is still current afterwards.
  void startDial(const std::shared_ptr<Live>& live);
  void startAdoptingPrefs(const std::shared_ptr<Live>& live);
  void startMedia(const std::shared_ptr<Live>& live);
  void onMediaLink(const std::shared_ptr<Live>& live, SessionLink link);
  void joinRoom(const std::shared_ptr<Live>& live);

  // The media session's handlers and the agent's data (call_agent.cpp).
  SessionHandlers handlersFor(const std::shared_ptr<Live>& live);
  void onLocal(Live& live, bool camera, bool mic);
  void onSessionFailed(const std::shared_ptr<Live>& live, bool denied);
  void onAgentReset(const std::shared_ptr<Live>& live);
  void onAgentData(const std::shared_ptr<Live>& live, const LiveData& data);
  void onAgentNote(Live& live, const LiveDataNote& note);
  void refreshCaptions(const std::shared_ptr<Live>& live);

  // Translation (call_control.cpp).
  Live* inCall() const;
  void applyTranslation(Live& live, const TranslationChange& change);
  SessionLive sessionLive(Live& live);
  void sendChoices(Live& live);
  static QCoro::Task<void> turnCamera(QPointer<CallStore> self, std::shared_ptr<Live> live,
                                      QCoro::Task<bool> turned);
  static QCoro::Task<void> dial(QPointer<CallStore> self, std::shared_ptr<Live> live,
                                Microphone* microphone);
  static QCoro::Task<void> adoptPrefs(QPointer<CallStore> self, std::shared_ptr<Live> live,
                                      CallPrefsLoader loader);
  static QCoro::Task<void> openMedia(QPointer<CallStore> self, std::shared_ptr<Live> live);
  static QCoro::Task<std::optional<MicAccess>> askMicrophone(Microphone* microphone);
  // The answer's dialog or note when it is not granted.
  void refuseMicrophone(std::optional<MicAccess> answer);

  void note(const char* key);
  void raise(CallDialog dialog);
  void publish();
  // Counts the time the two hear each other, as the room counts it: the call is answered, not
  // ended here, the other person's media reaches this device and theirs says this one's reaches
  // it.
  void followTalk(const std::shared_ptr<Live>& live);
  // After a stop of this program, counts the stretch going on only up to the stop; whether it
  // was stopped.
  bool settleStop(Live& live, std::int64_t now);
  bool send(ClientEvent event);

  Parts parts_;
  Clock& clock_;
  std::vector<Subscription> subscriptions_;
  bool socketOpen_ = false;
  bool built_ = false;
  bool closed_ = false;
  std::shared_ptr<Live> live_;
  std::optional<PendingAccept> pendingAccept_;
  std::optional<std::string> openedCallId_;
  std::map<std::string, HangUpEntry> hangups_;
  OrderedSet<std::string> remembered_;
  int noteCount_ = 0;
  int noticeCount_ = 0;
  std::optional<CallNote> note_;
  std::optional<CallDialog> dialog_;
};

}  // namespace mirelvoss
