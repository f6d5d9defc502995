/*
 * Keeps in memory what the socket reports and tells listeners when it changes. start() subscribes
 * to the socket; from then on events pass through onEvent() into the maps, and states pass through
 * onState(), which runs the offline timer and repeats requests. A quote or back-translation is
 * marked as loading before it is sent, so the entry itself records what to ask for again at the
 * next open. After close() events and states are ignored and the timers are cancelled.
 */
#include "app/core/sync/chat_live.h"

#include "app/core/sync/messages_repo.h"

namespace mirelvoss {

ChatLive::ChatLive(std::string accountId, std::shared_ptr<ChatSocket> socket, Clock& clock)
    : socket_(std::move(socket)), accountId_(std::move(accountId)), clock_(clock) {}

ChatLive::~ChatLive() = default;

QString ChatLive::toString() const {
  int online = 0;
  // A user who went offline stays in the map with false, so its size would count too many: {a:
  // true, b: false} is 1 online.
  for (const auto& entry : presence_) online += entry.second ? 1 : 0;
  QString text = QStringLiteral("ChatLive(%1 online, %2 typing").arg(online).arg(typing_.size());
  if (offline_) text += QStringLiteral(", offline");
  return text + ')';
}

void ChatLive::start() {
  if (!socket_ || closed_) return;
  subscriptions_.push_back(
      socket_->listenEvents(this, [this](const ServerEvent& event) { onEvent(event); }));
  subscriptions_.push_back(
      socket_->listenStates(this, [this](const SocketState& state) { onState(state); }));
  // The state the socket is in now is handled here: if it is already open, pending requests go
  // out; otherwise the offline timer starts.
  onState(socket_->state());
}

void ChatLive::close() {
  if (closed_) return;
  closed_ = true;
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
  offlineTimer_.cancel();
  for (auto& entry : typing_) entry.second.timer.cancel();
}

void ChatLive::notify() {
  if (!closed_) emit changed();
}

bool ChatLive::send(const ClientEvent& event) {
  return !closed_ && socket_ && socket_->send(event);
}

// ---- reads and requests ----

bool ChatLive::isOnline(const std::optional<std::string>& userId) const {
  if (!userId) return false;
  auto found = presence_.find(*userId);
  return found != presence_.end() && found->second;
}

bool ChatLive::isTyping(const std::string& chatId) const {
  return typing_.contains(chatId);
}

const QuoteState* ChatLive::quote(const std::string& messageId) const {
  auto found = quotes_.find(messageId);
  return found == quotes_.end() ? nullptr : &found->second;
}

void ChatLive::requestQuote(const std::string& messageId) {
  if (quotes_.contains(messageId)) return;
  // Stored whatever send() returns: a quote requested while the socket is closed stays loading,
  // and onState() sends the request at the next open.
  quotes_.emplace(messageId, QuoteLoading{});
  send(ClientEvent{ClientMessageFetch{.id = messageId}});
}

// The pointer leads into the map, and an edit of the message makes onEvent() erase the entry. Do
// not keep it across events; look it up again.
const BackState* ChatLive::back(const std::string& messageId) const {
  auto found = backs_.find(messageId);
  return found == backs_.end() ? nullptr : &found->second;
}

bool ChatLive::requestBack(const std::string& messageId) {
  backs_[messageId] = BackLoading{};
  notify();
  return send(ClientEvent{ClientMessageBack{.id = messageId}});
}

const std::vector<GlossaryTermDto>* ChatLive::glossary(const std::string& chatId) const {
  auto found = glossaries_.find(chatId);
  return found == glossaries_.end() ? nullptr : &found->second;
}

void ChatLive::watchGlossary(const std::string& chatId) {
  glossaryChats_.insert(chatId);
  send(ClientEvent{ClientGlossaryList{.chatId = chatId}});
}

bool ChatLive::addTerm(const std::string& chatId, const std::string& source) {
  return send(ClientEvent{ClientGlossaryAdd{.chatId = chatId, .source = source}});
}

// ---- the socket ----

void ChatLive::onState(const SocketState& state) {
  if (closed_) return;
  if (!isOpen(state)) {
    forgetLive();
    // The user hears of a lost connection only after a second without one.
    if (!offlineTimer_.isActive()) {
      // A timer already running is left alone, so further states that are not open do not push the
      // moment back: states at 0 ms and 600 ms lead to one check at 1000 ms.
      offlineTimer_ = clock_.singleShot(kOfflineAfterMs, [this] {
        offlineTimer_ = {};
        if (closed_ || (socket_ && socket_->isOpen())) return;
        offline_ = true;
        notify();
      });
    }
    return;
  }
  offlineTimer_.cancel();
  if (offline_) {
    offline_ = false;
    notify();
  }
  // What was asked for and not answered goes out again.
  for (const std::string& chatId : glossaryChats_) {
    // Watched glossaries are asked for at every open, answered or not; the two loops below pick
    // only entries still loading.
    send(ClientEvent{ClientGlossaryList{.chatId = chatId}});
  }
  for (const auto& [id, back] : backs_) {
    if (std::holds_alternative<BackLoading>(back)) send(ClientEvent{ClientMessageBack{.id = id}});
  }
  for (const auto& [id, quote] : quotes_) {
    if (std::holds_alternative<QuoteLoading>(quote)) {
      send(ClientEvent{ClientMessageFetch{.id = id}});
    }
  }
}

void ChatLive::forgetLive() {
  if (presence_.empty() && typing_.empty()) return;
  presence_.clear();
  for (auto& entry : typing_) entry.second.timer.cancel();
  typing_.clear();
  notify();
}

void ChatLive::stopTyping(const std::string& chatId) {
  auto found = typing_.find(chatId);
  if (found == typing_.end()) return;
  found->second.timer.cancel();
  typing_.erase(found);
  notify();
}

void ChatLive::onEvent(const ServerEvent& event) {
  if (closed_) return;
  if (const auto* back = event.as<ServerMessageBack>()) {
    if (back->status == "done" && back->body) {
      // Stored even when there was no entry for the id, whereas a fetched message further down is
      // dropped unless its quote was asked for.
      backs_[back->id] = BackDone{*back->body};
    } else {
      backs_[back->id] = BackFailed{};
    }
    notify();
  } else if (const auto* failed = event.as<ServerGlossaryFailed>()) {
    emit glossaryFailed(QString::fromStdString(failed->chatId),
                        QString::fromStdString(failed->source));
  } else if (const auto* terms = event.as<ServerGlossaryTerms>()) {
    glossaries_[terms->chatId] = terms->terms;
    notify();
  } else if (const auto* typing = event.as<ServerTyping>()) {
    if (typing->userId == accountId_) return;
    const std::string chatId = typing->chatId;
    auto old = typing_.find(chatId);
    if (old != typing_.end()) {
      // Each chat keeps one typist, the latest. The old timer must be cancelled, or it would end
      // the new entry early: with events at 0 ms and 2000 ms the mark has to last until 5000 ms,
      // not 3000 ms.
      old->second.timer.cancel();
      typing_.erase(old);
    }
    TimerHandle timer = clock_.singleShot(kTypingMs, [this, chatId] { stopTyping(chatId); });
    typing_.emplace(chatId, Typing{std::move(timer), typing->userId});
    notify();
  } else if (const auto* presence = event.as<ServerPresence>()) {
    presence_[presence->userId] = presence->online;
    notify();
  } else if (const auto* fetched = event.as<ServerMessageFetched>()) {
    auto found = quotes_.find(fetched->id);
    if (found == quotes_.end()) return;  // not asked for
    if (fetched->message) {
      found->second = QuoteDone{*fetched->message};
    } else {
      found->second = QuoteGone{};
    }
    notify();
  } else if (const auto* updated = event.as<ServerMessageUpdated>()) {
    // An edit makes a finished back-translation stale; one still loading stays.
    auto found = backs_.find(updated->message.id);
    if (found == backs_.end() || std::holds_alternative<BackLoading>(found->second)) return;
    backs_.erase(found);
    notify();
  } else if (const auto* added = event.as<ServerMessageNew>()) {
    auto found = typing_.find(added->message.chatId);
    // The mark goes only when the sender is the recorded typist; a message from someone else in
    // the chat leaves it to its timer.
    if (found != typing_.end() && found->second.userId == added->message.senderId) {
      stopTyping(added->message.chatId);
    }
  }
}

const Provider<std::shared_ptr<ChatLive>> chatLiveProvider(
    "chatLive", [](Ref ref) -> std::shared_ptr<ChatLive> {
      std::shared_ptr<ChatSync> sync = ref.watch(chatSyncProvider);
      if (!sync) return nullptr;
      Clock* clock = ref.watch(storeClockProvider);
      auto live = std::make_shared<ChatLive>(sync->accountId(), sync->socket(), *clock);
      live->start();
      // The callback holds a reference, so the object still exists to be closed at disposal. A
      // reader that keeps it longer gets no more notifications.
      ref.onDispose([live] { live->close(); });
      return live;
    });

}  // namespace mirelvoss

#include "moc_chat_live.cpp"
