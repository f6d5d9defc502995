/*
 * Plays the scripted accounts by turning events sent to them into delayed actions on messages and
 * calls. receive() sorts the events: call events go to onCall(), and new messages start the timers
 * of that peer and chat, the last of which ends in answer(). Timer handles are kept per chat and
 * per call id, so storing a new handle or erasing one gives up the action that was waiting. Calls
 * are acted on only after setCalls() has supplied the object for them.
 */
#include "localservice/scripted_peer.h"

#include <array>
#include <string_view>

#include "localservice/accounts.h"
#include "localservice/calls.h"
#include "localservice/messages.h"

namespace mirelvoss::localservice {

namespace {

using Lines = std::array<std::string_view, 4>;

// The map is static, so the returned reference stays valid. Languages without an entry get the
// English lines, which must therefore stay in the map.
const Lines& linesFor(const std::string& lang) {
  static const std::map<std::string, Lines> lines = {
      {"de",
       {"Das klingt gut!", "Erzähl mir mehr davon.", "Ich verstehe. Und wie geht es dir?",
        "Haha, das gefällt mir."}},
      {"es", {"¡Suena bien!", "Cuéntame más.", "Entiendo. ¿Y tú cómo estás?", "Jaja, me gusta."}},
      {"fr",
       {"Ça a l'air bien !", "Raconte-moi en plus.", "Je comprends. Et toi, ça va ?",
        "Haha, j'aime bien."}},
      {"en", {"Sounds good!", "Tell me more.", "I see. And how are you?", "Haha, I like that."}},
  };
  auto found = lines.find(lang);
  return found != lines.end() ? found->second : lines.at("en");
}

}  // namespace

ScriptedPeer::ScriptedPeer(Messages& messages, Accounts& accounts, Clock& clock, PeerTiming timing)
    : messages_(messages), accounts_(accounts), clock_(clock), timing_(timing) {}

void ScriptedPeer::receive(const std::string& peerId, const Json& event) {
  const Json& type = json::field(event, "type");
  if ((type == "call.ringing" || type == "call.state") && json::field(event, "call").is_object())
    return onCall(peerId, type.get<std::string>(), event["call"]);
  if (type != "message.new") return;
  const Json& message = json::field(event, "message");
  const Json& sender = json::field(message, "senderId");
  const Json& chatId = json::field(message, "chatId");
  const Json& id = json::field(message, "id");
  const Json& seq = json::field(message, "seq");
  // The peer's own messages come back as events too; without the sender check it would answer
  // itself without end.
  if (!sender.is_string() || sender == peerId || !chatId.is_string() || !id.is_string() ||
      !seq.is_number_integer())
    return;

  // Everything happens on timers: the peer never acts inside the delivery that told it.
  const std::string chat = chatId.get<std::string>();
  Chat& state = chats_[{peerId, chat}];
  // The maximum keeps the read position from moving back if an older message arrives late.
  state.lastSeq = std::max(state.lastSeq, seq.get<std::int64_t>());
  state.delivered = clock_.singleShot(0, [this, peerId, messageId = id.get<std::string>()] {
    messages_.delivered(Actor{peerId}, ClientMessageDelivered{.id = messageId});
  });
  // A running read timer is left alone, so a steady flow of messages cannot put off reading. It
  // looks up lastSeq when it fires and so covers messages that came meanwhile.
  if (!state.read.isActive()) {
    state.read = clock_.singleShot(timing_.readMs, [this, peerId, chat] {
      messages_.read(Actor{peerId},
                     ClientChatRead{.chatId = chat, .seq = chats_[{peerId, chat}].lastSeq});
    });
  }
  // Typing and reply start afresh with each message. With the default timing, messages at 0 and
  // 1000 ms are read at 1200, typing shows at 2500 and the single answer comes at 4500.
  state.typing = clock_.singleShot(timing_.typingMs, [this, peerId, chat] {
    messages_.typing(Actor{peerId}, ClientTyping{.chatId = chat});
  });
  state.reply = clock_.singleShot(timing_.replyMs, [this, peerId, chat] { answer(peerId, chat); });
}

void ScriptedPeer::answer(const std::string& peerId, const std::string& chatId) {
  std::optional<Account> peer = accounts_.byId(peerId);
  if (!peer) return;
  const Lines& lines = linesFor(peer->readLang());
  int& count = answered_[peerId];
  messages_.post(peerId, chatId,
                 std::string(lines[static_cast<std::size_t>(count) % lines.size()]));
  ++count;
}

}  // namespace mirelvoss::localservice

namespace mirelvoss::localservice {

void ScriptedPeer::call(const std::string& peerId, const std::string& chatId, bool video) {
  if (calls_) calls_->start(Actor{peerId}, ClientCallStart{.chatId = chatId, .video = video});
}

void ScriptedPeer::onCall(const std::string& peerId, const std::string& type, const Json& call) {
  const Json& id = json::field(call, "id");
  const Json& state = json::field(call, "state");
  if (!calls_ || !id.is_string() || !state.is_string()) return;
  const std::string callId = id.get<std::string>();
  if (state == "ended") {
    // Drops whichever timer is waiting, so an ended call is neither answered nor hung up later.
    callTimers_.erase(callId);
    return;
  }
  // The peer answers what rings for it, on a timer as a person would.
  if (type == "call.ringing" && callAnswer_ != PeerCallAnswer::ignore) {
    // The answer setting is read again when the timer fires, so a switch to decline while the call
    // rings still counts.
    callTimers_[callId] = clock_.singleShot(timing_.answerMs, [this, peerId, callId] {
      if (callAnswer_ == PeerCallAnswer::decline) {
        calls_->decline(Actor{peerId}, ClientCallDecline{.callId = callId});
      } else {
        calls_->accept(Actor{peerId}, ClientCallAccept{.callId = callId});
      }
    });
  } else if (type == "call.state" && state == "active") {
    // Uses the same slot as the answer timer, so a call has one pending action at a time. This
    // also covers calls the peer placed itself, which it hangs up once they become active.
    callTimers_[callId] = clock_.singleShot(timing_.hangUpMs, [this, peerId, callId] {
      calls_->end(Actor{peerId}, ClientCallEnd{.callId = callId});
    });
  }
}

}  // namespace mirelvoss::localservice
