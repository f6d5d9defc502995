#pragma once
// The call store's record of its one current call: what this device knows of the call
// besides what the service says. Private to the store's sources.

#include <optional>
#include <set>
#include <string>

#include "app/core/call/call_store.h"
#include "app/core/call/caption_book.h"

namespace mirelvoss {

struct CallStore::Live {
  struct Token {
    std::string token;
    std::string url;
  };

  CallView view;            // the call's own view, without the store's note and dialog
  std::string serverState;  // "ringing" or "active" as last reported; empty before
  std::optional<CallDto> call;
  bool accepted = false;  // "call.accept" went out for this incoming call
  bool ended = false;     // ended here: nothing is sent for it any more
  bool dialed = false;    // "call.start" went out
  bool connectedOnce = false;
  std::optional<CallDto> parked;  // a call from the same chat that rang while this one dialled
  std::optional<Token> token;
  std::shared_ptr<CallSession> session;
  bool mediaOpened = false;
  bool hostTold = false;
  bool held = false;
  SessionLink link = SessionLink::connecting;
  bool cameraAnnounced = false;  // what the service last heard of the camera
  bool cameraRefused = false;    // the last camera that did not open was refused (and said so)
  CaptionBook captions;
  CaptionBook::Lines shownCaptions;  // the book's list the view holds
  bool modeChosen = false;
  bool selfViewChosen = false;
  std::optional<std::string> sentMode;
  std::optional<std::string> sentSelfView;
  std::set<std::string> notesShown;  // agent note keys shown in this call
  bool sameFlag = false;             // last given to the translated voice
  TimerHandle captionTimer;
  TimerHandle guard;  // the call's one guard; arming another cancels it
  TimerHandle stopWatch;        // while the call is under way, to notice a stop of this program
  std::int64_t lastTickMs = 0;  // when the program last looked
  // After a stop of this program: until then, or until the link is told again (the room looks
  // at the media), nothing says the other person's media still arrives.
  std::optional<std::int64_t> unsureUntilMs;

  bool placedOrAccepted() const { return view.outgoing || accepted; }
};

}  // namespace mirelvoss
