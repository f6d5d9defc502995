#pragma once
// The one value that everything showing a call reads: the call screens, the call bar, the
// tones and the alerts. The call store publishes a new CallView on every change to the call;
// readers rebuild from it. There is at most one call at a time.
//
//   const CallView& view = store->value();
//   if (view.phase == CallPhase::incoming) showRinging(view.chatId);
//   CallView next = view.copyWith({.endedReason = std::nullopt, .micOn = false});
//
// Every type here is a plain value; none holds a resource.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QString>

#include "app/gen/protocol.h"

namespace mirelvoss {

// In this order; see derivePhase.
enum class CallPhase { idle, incoming, outgoing, connecting, active, ended };
enum class CallNetwork { good, weak, lost };
// A blocking microphone dialog the call layer shows once.
enum class CallDialog { micDenied, micSystemOff };
// The translation service's state as the agent tells it: down until it comes back, or at its
// limit for the rest of the call.
enum class LiveNote { down, limit };
enum class CallFacing { front, back };

// The media session's link to the other person: not there yet, there, weak (or gone after
// having been there), or the room reconnecting.
enum class SessionLink { connecting, connected, weak, lost };

QString nameOf(CallPhase phase);
QString nameOf(SessionLink link);

// weak and lost pass through; connecting and connected are good.
CallNetwork networkOf(SessionLink link);

// The other person's media.
struct RemoteMedia {
  bool present = false;   // in the media room
  bool mic = false;       // microphone track present, not muted and received
  bool micMuted = false;  // microphone track present and muted
  bool camera = false;    // camera track present, not muted and received
  bool hears = false;     // present, and their device says this one's media reaches it
  friend bool operator==(const RemoteMedia&, const RemoteMedia&) = default;
};

struct CaptionLine {
  std::string id;
  bool mine = false;
  std::string original;
  std::string translation;  // empty: none
  std::string back;         // own lines only: the translation translated back
  bool final = false;
  bool untranslated = false;
  bool same = false;
  friend bool operator==(const CaptionLine&, const CaptionLine&) = default;
};

// What replaces fields of a CallTranslation; everything not replaced is kept. realtime
// replaces state, by and why together (empty ones too); setNote replaces the note (empty too).
struct TranslationChange {
  std::optional<std::string> mode{};
  std::optional<std::string> selfView{};
  bool realtime = false;
  std::optional<std::string> state{};
  std::optional<std::string> by{};
  std::optional<std::string> why{};
  bool setNote = false;
  std::optional<LiveNote> note{};
};

// The live translation of the current call.
struct CallTranslation {
  std::string mode = "both";           // "voice", "text" or "both"
  std::string selfView = "back";       // "back", "sent" or "both"
  std::optional<std::string> state{};  // the service's: "waiting", "on" or "off"
  std::optional<std::string> by{};     // who turned it off
  std::optional<std::string> why{};    // "consent", "turnedOff" or "declined"
  std::optional<LiveNote> note{};

  bool off() const { return state == "off"; }
  CallTranslation changed(const TranslationChange& change) const;
  friend bool operator==(const CallTranslation&, const CallTranslation&) = default;
};

// The AI-translation notice the service asks to show.
struct NoticeAsk {
  bool full = false;      // the full card rather than the banner
  bool answered = false;  // already chosen: only the banner
  // Every notice the service asks for has the next number, so that an ask equal to the one
  // before is still a new notice, seen and reported anew.
  int number = 0;
  static NoticeAsk answeredBanner() { return {false, true}; }
  friend bool operator==(const NoticeAsk&, const NoticeAsk&) = default;
};

// A one-shot toast; every note raised has the next number, so two notes of the same key differ.
struct CallNote {
  std::string key;
  int number = 0;
  friend bool operator==(const CallNote&, const CallNote&) = default;
};

// A change to a field that may be empty: keep it (the default), clear it (std::nullopt), or
// set it (a value).
template <class T>
class Change {
 public:
  Change() = default;
  Change(std::nullopt_t) : kind_(Kind::clear) {}
  Change(T value) : kind_(Kind::set), value_(std::move(value)) {}

  std::optional<T> applyTo(const std::optional<T>& old) const {
    switch (kind_) {
      case Kind::keep:
        return old;
      case Kind::clear:
        return std::nullopt;
      case Kind::set:
        return value_;
    }
    return old;
  }

 private:
  enum class Kind { keep, clear, set };
  Kind kind_ = Kind::keep;
  std::optional<T> value_;
};

struct CallView;

// The fields copyWith may replace, in the view's order; chatId, outgoing and video are fixed
// for the life of a call.
struct CallViewChanges {
  std::optional<CallPhase> phase{};
  Change<CallDto> call{};
  Change<std::string> callId{};
  std::optional<bool> rung{};
  Change<QDateTime> answeredAt{};
  Change<std::string> endedReason{};
  std::optional<bool> micOn{};
  std::optional<bool> cameraOn{};
  std::optional<CallFacing> facing{};
  std::optional<RemoteMedia> remote{};
  std::optional<bool> minimized{};
  std::optional<std::vector<CaptionLine>> captions{};
  Change<CallTranslation> translation{};
  std::optional<bool> agent{};
  Change<NoticeAsk> notice{};
  std::optional<CallNetwork> network{};
  std::optional<bool> held{};
  Change<CallNote> note{};
  Change<CallDialog> dialog{};
};

// The state of the current call; the default value is the idle view.
struct CallView {
  CallPhase phase = CallPhase::idle;
  std::optional<CallDto> call;        // the service's latest record of the call
  std::optional<std::string> callId;  // an outgoing call learns it from its first call state
  std::optional<std::string> chatId;
  bool outgoing = false;                   // placed by this user
  bool video = false;                      // placed as a video call
  bool rung = false;                       // rang at the other person, or became active
  std::optional<QDateTime> answeredAt;     // when the service said it was answered
  // How long the two have heard each other: the stretches before, and the start of the one
  // going on (none while the other person's media does not reach this device).
  std::int64_t talkedMs = 0;
  std::optional<QDateTime> talkingSince;
  std::optional<std::string> endedReason;  // "missed", "cancelled", "completed", "failed", ...
  bool micOn = true;
  bool cameraOn = false;
  CallFacing facing = CallFacing::front;
  RemoteMedia remote;
  bool minimized = false;                      // hidden behind the call bar
  std::vector<CaptionLine> captions;           // oldest first
  std::optional<CallTranslation> translation;  // every call has one; idle has none
  bool agent = false;                          // the translation agent was seen
  // The agent said this user's translated voice speaks (set once per call).
  bool voiceSpoken = false;
  std::optional<NoticeAsk> notice;
  CallNetwork network = CallNetwork::good;
  bool held = false;  // on hold by the phone's call service
  // The store's, not the call's: they outlive a call and stay until dismissed.
  std::optional<CallNote> note;
  std::optional<CallDialog> dialog;

  // A new call's view: outgoing without an id, or incoming with one; the camera follows video.
  static CallView newCall(std::optional<std::string> callId, std::string chatId, bool outgoing,
                          bool video);

  CallView copyWith(const CallViewChanges& changes) const;

  friend bool operator==(const CallView& a, const CallView& b);
};

// The phase from what the store knows of a call; the first rule that applies wins.
CallPhase derivePhase(bool endedHere, bool outgoing, bool accepted, const std::string& serverState,
                      SessionLink link);

}  // namespace mirelvoss
