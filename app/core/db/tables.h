#pragma once
// The six tables of the local database: one row type per table (every column, in column
// order; a nullable column is an optional) and one companion per table (each column absent
// or set) for inserts and partial updates. A nullable column's companion field is an
// optional of an optional: absent, set to NULL, or set to a value. Every field starts absent,
// so a designated initializer names only what it sets.
//
//   co_await db.insertInto(AppDatabase::outbox, OutboxCompanion{.clientId = id, ...});
//   co_await db.update(AppDatabase::outbox, OutboxCompanion{.attempts = kCountAttempt},
//                      "WHERE client_id = ?1", id);

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "base/sql/sql_table.h"
#include "base/sql/sql_value.h"

namespace mirelvoss {

// chats: the service's chat list, in its order.
struct ChatRow {
  std::string id;
  std::int64_t position = 0;
  std::string json;

  static ChatRow fromRow(const SqlRow& row);
  auto fields() const { return std::tie(id, position, json); }
  friend bool operator==(const ChatRow&, const ChatRow&) = default;
};

struct ChatsCompanion {
  std::optional<std::string> id{};
  std::optional<std::int64_t> position{};
  std::optional<std::string> json{};
  void assign(SqlAssignments& out) const;
};

// messages: the stored messages of the chats opened on this device. The table also keeps
// sender_id, kind and call_outcome, copies of values of json for the overview's index; the
// sync engine writes them with every json it writes (syncrows::storeMessage), so they are not
// fields here.
struct MessageRow {
  std::string id;
  std::string chatId;
  std::int64_t seq = 0;
  std::int64_t rev = 0;
  std::optional<std::string> clientId;
  std::string json;

  static MessageRow fromRow(const SqlRow& row);
  auto fields() const { return std::tie(id, chatId, seq, rev, clientId, json); }
  friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

struct MessagesCompanion {
  std::optional<std::string> id{};
  std::optional<std::string> chatId{};
  std::optional<std::int64_t> seq{};
  std::optional<std::int64_t> rev{};
  std::optional<std::optional<std::string>> clientId{};
  std::optional<std::string> json{};
  void assign(SqlAssignments& out) const;
};

// cursors: each chat's sync and read position.
struct CursorRow {
  std::string chatId;
  std::int64_t rev = 0;
  std::int64_t readSeq = 0;
  std::int64_t clearedSeq = 0;

  static CursorRow fromRow(const SqlRow& row);
  auto fields() const { return std::tie(chatId, rev, readSeq, clearedSeq); }
  friend bool operator==(const CursorRow&, const CursorRow&) = default;
};

struct CursorsCompanion {
  std::optional<std::string> chatId{};
  std::optional<std::int64_t> rev{};
  std::optional<std::int64_t> readSeq{};
  std::optional<std::int64_t> clearedSeq{};
  void assign(SqlAssignments& out) const;
};

// outbox: messages queued here and not yet accepted by the service, in sending order.
struct OutboxRow {
  std::int64_t position = 0;
  std::string clientId;
  std::string chatId;
  std::string event;
  std::int64_t attempts = 0;
  std::string created;
  bool failed = false;
  bool cancelled = false;
  std::optional<std::string> messageId;

  static OutboxRow fromRow(const SqlRow& row);
  auto fields() const {
    return std::tie(position, clientId, chatId, event, attempts, created, failed, cancelled,
                    messageId);
  }
  friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
};

// Counts a send in place.
inline constexpr SqlExpression kCountAttempt("attempts + 1");

struct OutboxCompanion {
  std::optional<std::int64_t> position{};
  std::optional<std::string> clientId{};
  std::optional<std::string> chatId{};
  std::optional<std::string> event{};
  std::optional<std::variant<std::int64_t, SqlExpression>> attempts{};
  std::optional<std::string> created{};
  std::optional<bool> failed{};
  std::optional<bool> cancelled{};
  std::optional<std::optional<std::string>> messageId{};
  void assign(SqlAssignments& out) const;
};

// outbox_files: the file of an outbox row that carries one, with its upload's state.
struct OutboxFileRow {
  std::string clientId;
  std::string chatId;
  std::string file;
  std::string kind;
  std::string mime;
  std::int64_t size = 0;
  std::optional<std::string> name;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> durationMs;
  std::optional<std::string> blurhash;
  std::optional<std::string> waveform;
  std::optional<std::string> mediaId;
  std::optional<std::int64_t> partSize;
  std::string received = "[]";
  std::string state = "uploading";

  static OutboxFileRow fromRow(const SqlRow& row);
  auto fields() const {
    return std::tie(clientId, chatId, file, kind, mime, size, name, width, height, durationMs,
                    blurhash, waveform, mediaId, partSize, received, state);
  }
  friend bool operator==(const OutboxFileRow&, const OutboxFileRow&) = default;
};

struct OutboxFilesCompanion {
  std::optional<std::string> clientId{};
  std::optional<std::string> chatId{};
  std::optional<std::string> file{};
  std::optional<std::string> kind{};
  std::optional<std::string> mime{};
  std::optional<std::int64_t> size{};
  std::optional<std::optional<std::string>> name{};
  std::optional<std::optional<std::int64_t>> width{};
  std::optional<std::optional<std::int64_t>> height{};
  std::optional<std::optional<std::int64_t>> durationMs{};
  std::optional<std::optional<std::string>> blurhash{};
  std::optional<std::optional<std::string>> waveform{};
  std::optional<std::optional<std::string>> mediaId{};
  std::optional<std::optional<std::int64_t>> partSize{};
  std::optional<std::string> received{};
  std::optional<std::string> state{};
  void assign(SqlAssignments& out) const;
};

// meta: single values by key; only "owner" is used.
struct MetaRow {
  std::string key;
  std::string value;

  static MetaRow fromRow(const SqlRow& row);
  auto fields() const { return std::tie(key, value); }
  friend bool operator==(const MetaRow&, const MetaRow&) = default;
};

struct MetaCompanion {
  std::optional<std::string> key{};
  std::optional<std::string> value{};
  void assign(SqlAssignments& out) const;
};

// The hash of a row over every field.
template <class Row>
std::size_t hashRow(const Row& row) {
  std::size_t seed = 0;
  auto mix = [&seed](const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    std::size_t h = std::hash<Field>()(field);
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  std::apply([&mix](const auto&... field) { (mix(field), ...); }, row.fields());
  return seed;
}

// The row types of this file.
template <class T>
concept StoreRow = requires(const T& row, const SqlRow& result) {
  row.fields();
  { T::fromRow(result) } -> std::same_as<T>;
};

}  // namespace mirelvoss

template <mirelvoss::StoreRow Row>
struct std::hash<Row> {
  std::size_t operator()(const Row& row) const { return mirelvoss::hashRow(row); }
};
