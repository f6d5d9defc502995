#pragma once
// What the screens read of the store: the items of a chat's thread (stored messages and the
// messages still waiting in the outbox, side by side) and the overview of every chat that the
// chat list needs for its previews and unread counts. ChatSync (sync.h) makes them from the
// rows of the local database; the statements and the watches are in sync_reads.cpp.
//
//   Subscription s = sync->watch(chatId, [](ChatMessages items) { ... });
//   Subscription o = sync->watchOverview([](const ChatOverviews& chats) { ... });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "app/gen/protocol.h"
#include "base/ordered_map.h"
#include "base/sql/sql_value.h"

namespace mirelvoss {

// One item of a chat's thread as the screens see it. Every read makes new items; the key is
// what stays the same across reads.
struct ChatMessage {
  // For a stored message its client id when it has one, else its server id; for a pending
  // message its client id. A message queued here keeps its key once the service accepts it.
  std::string key{};
  MessageDto message{};
  bool pending = false;
  bool failed = false;
  // The local copy of the message's file in the pending folder, when there is one.
  std::optional<QString> file{};

  // "ChatMessage(<key>[, pending][, failed])"
  QString toString() const;
};

// A chat's thread as the screens get it, oldest first. Copies share the list and its items:
// handing the thread to each of its readers costs a reference count, and a thread read again
// after a message arrived shares every other item with the thread before, so that an arrival
// costs the same in a long thread as in a short one.
class ChatMessages {
 public:
  using Item = std::shared_ptr<const ChatMessage>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ChatMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = const ChatMessage*;
    using reference = const ChatMessage&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Item>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.at_ <=> b.at_;
    }

   private:
    std::vector<Item>::const_iterator at_;
  };
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  ChatMessages() = default;
  // Lists made in place (a test's, a pending one's).
  ChatMessages(std::vector<ChatMessage> items);  // NOLINT(google-explicit-constructor)
  ChatMessages(std::initializer_list<ChatMessage> items);
  explicit ChatMessages(std::vector<Item> items);

  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const ChatMessage& operator[](std::size_t index) const { return *items()[index]; }
  const ChatMessage& front() const { return *items().front(); }
  const ChatMessage& back() const { return *items().back(); }
  const_iterator begin() const { return const_iterator(items().begin()); }
  const_iterator end() const { return const_iterator(items().end()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // The items as shared: a reader that keeps one can tell an unchanged item by its address.
  const std::vector<Item>& items() const;

 private:
  std::shared_ptr<const std::vector<Item>> items_;
};

// One result row of the thread query, before any JSON is decoded: a result whose rows equal
// the previous result's is dropped as it is.
struct ThreadRow {
  std::string created{};
  bool failed = false;
  std::optional<std::string> file{};
  std::string json{};  // the stored message, or the outbox row's "message.send" event
  std::string key{};
  std::optional<std::string> media{};  // an outbox row's file as a JSON object
  bool pending = false;

  friend bool operator==(const ThreadRow&, const ThreadRow&) = default;
};

// The rows of a thread query's result (pending, item_key, json, failed, seq, position,
// created, file, media).
std::vector<ThreadRow> threadRows(const SqlRows& rows);

// One stored message of the other side, for unread counting.
struct TheirMessage {
  std::int64_t seq = 0;
  std::string kind{};  // empty when the stored JSON has none
  std::optional<std::string> callOutcome{};

  friend bool operator==(const TheirMessage&, const TheirMessage&) = default;
};

// Whether a message of the other side counts as unread: never a system line, a call only
// when missed, cancelled or busy, everything else always.
bool countsAsUnread(std::string_view kind, const std::optional<std::string>& callOutcome);

// What the store knows of one chat for the chat list.
struct ChatOverview {
  // The newest outbox row that is not cancelled, else the stored message with the highest seq.
  std::optional<ChatMessage> last{};
  std::int64_t readSeq = 0;
  // The stored messages the user did not send that can count as unread: those above the lower
  // of readSeq and the chat list's read position of the chat (above readSeq alone when the
  // stored list does not have the chat).
  std::vector<TheirMessage> theirs{};
  // A signature of last: "m:<key>:<json>" for a stored message, "o:<client id>:<failed>:
  // <event>:<media>" for an outbox row, empty without one. It stands for last in ==.
  std::string key{};

  friend bool operator==(const ChatOverview& a, const ChatOverview& b) {
    return a.readSeq == b.readSeq && a.key == b.key && a.theirs == b.theirs;
  }
};

// Every chat's overview by chat id, in the order the store first gave them. The overviews go
// to every reader of the chat list after each change, each keeping its copy: copies share the
// map until one of them is changed (which copies the map, sharing the overviews), so a copy
// of 500 chats costs a reference count and a change one chat's overview.
class ChatOverviews {
 public:
  using Map = OrderedMap<std::string, std::shared_ptr<const ChatOverview>>;

  ChatOverviews() = default;
  ChatOverviews(std::initializer_list<std::pair<std::string, ChatOverview>> entries) {
    for (const auto& [chatId, overview] : entries) put(chatId, overview);
  }

  // None when the chat has no overview.
  const ChatOverview* get(const std::string& chatId) const {
    const std::shared_ptr<const ChatOverview>* found = map().get(chatId);
    return found ? found->get() : nullptr;
  }
  // Throws std::out_of_range when the chat has none.
  const ChatOverview& at(const std::string& chatId) const { return *map().at(chatId); }
  bool contains(const std::string& chatId) const { return map().contains(chatId); }
  std::size_t size() const { return map().size(); }
  bool empty() const { return map().empty(); }
  std::vector<std::string> keys() const { return map().keys(); }
  Map::const_iterator begin() const { return map().begin(); }
  Map::const_iterator end() const { return map().end(); }

  // Puts the chat's overview at the end, or in its place. True when the chat was new.
  bool put(const std::string& chatId, ChatOverview overview) {
    return edit().put(chatId, std::make_shared<const ChatOverview>(std::move(overview)));
  }
  bool erase(const std::string& chatId) { return map().get(chatId) && edit().erase(chatId); }

  // The same chats in the same order with equal overviews.
  friend bool operator==(const ChatOverviews& a, const ChatOverviews& b);

 private:
  const Map& map() const;
  Map& edit();

  std::shared_ptr<Map> map_;
};

// The same chats with equal overviews, in any order.
bool sameOverviews(const ChatOverviews& a, const ChatOverviews& b);

// The service's form of a message still in the outbox: its "message.send" event, the row's
// created time and its file (the JSON object of the outbox_files columns), sent by account.
// Throws json::FormatError for a waveform that is not JSON.
Json pendingJson(const ClientMessageSend& event, const std::string& created,
                 const std::optional<Json>& media, const std::string& account);

}  // namespace mirelvoss

template <>
struct std::hash<mirelvoss::TheirMessage> {
  std::size_t operator()(const mirelvoss::TheirMessage& m) const;
};
template <>
struct std::hash<mirelvoss::ChatOverview> {
  std::size_t operator()(const mirelvoss::ChatOverview& o) const;
};
