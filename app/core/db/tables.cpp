/*
 * Maps the six tables between SQL and C++. Reading goes by position: each fromRow fills its struct
 * with an aggregate initializer, so column indexes and member order must agree. Writing goes by
 * name: each assign hands every companion field, absent or set, to SqlAssignments under its
 * column's name. A new field therefore needs an entry in both directions.
 */
#include "app/core/db/tables.h"

namespace mirelvoss {

// Each fromRow reads the columns in the order of its table's column list (database.cpp).

ChatRow ChatRow::fromRow(const SqlRow& r) {
  return {r.text(0), r.integer(1), r.text(2)};
}

void ChatsCompanion::assign(SqlAssignments& out) const {
  out.add("id", id);
  out.add("position", position);
  out.add("json", json);
}

MessageRow MessageRow::fromRow(const SqlRow& r) {
  // Column 4 may be NULL, so it is read as an optional.
  return {r.text(0), r.text(1), r.integer(2), r.integer(3), r.get<std::optional<std::string>>(4),
          r.text(5)};
}

void MessagesCompanion::assign(SqlAssignments& out) const {
  out.add("id", id);
  out.add("chat_id", chatId);
  out.add("seq", seq);
  out.add("rev", rev);
  out.add("client_id", clientId);
  out.add("json", json);
}

CursorRow CursorRow::fromRow(const SqlRow& r) {
  // Three integers in a row: swapped indexes would still compile and would put readSeq into
  // clearedSeq.
  return {r.text(0), r.integer(1), r.integer(2), r.integer(3)};
}

void CursorsCompanion::assign(SqlAssignments& out) const {
  out.add("chat_id", chatId);
  out.add("rev", rev);
  out.add("read_seq", readSeq);
  out.add("cleared_seq", clearedSeq);
}

OutboxRow OutboxRow::fromRow(const SqlRow& r) {
  return {r.integer(0), r.text(1),    r.text(2),
          r.text(3),    r.integer(4), r.text(5),
          r.flag(6),    r.flag(7),    r.get<std::optional<std::string>>(8)};
}

void OutboxCompanion::assign(SqlAssignments& out) const {
  out.add("position", position);
  out.add("client_id", clientId);
  out.add("chat_id", chatId);
  out.add("event", event);
  // Holds a number or an SQL expression. With kCountAttempt the database computes attempts + 1
  // itself, so a row at 2 becomes 3 without being read first.
  out.add("attempts", attempts);
  out.add("created", created);
  out.add("failed", failed);
  out.add("cancelled", cancelled);
  out.add("message_id", messageId);
}

OutboxFileRow OutboxFileRow::fromRow(const SqlRow& r) {
  using Text = std::optional<std::string>;
  using Integer = std::optional<std::int64_t>;
  // All sixteen members are given, so the struct's defaults for received and state never apply to
  // a row read here.
  return {r.text(0),         r.text(1),          r.text(2),       r.text(3),
          r.text(4),         r.integer(5),       r.get<Text>(6),  r.get<Integer>(7),
          r.get<Integer>(8), r.get<Integer>(9),  r.get<Text>(10), r.get<Text>(11),
          r.get<Text>(12),   r.get<Integer>(13), r.text(14),      r.text(15)};
}

void OutboxFilesCompanion::assign(SqlAssignments& out) const {
  out.add("client_id", clientId);
  out.add("chat_id", chatId);
  out.add("file", file);
  out.add("kind", kind);
  out.add("mime", mime);
  out.add("size", size);
  out.add("name", name);
  out.add("width", width);
  out.add("height", height);
  out.add("duration_ms", durationMs);
  out.add("blurhash", blurhash);
  out.add("waveform", waveform);
  out.add("media_id", mediaId);
  out.add("part_size", partSize);
  out.add("received", received);
  out.add("state", state);
}

MetaRow MetaRow::fromRow(const SqlRow& r) {
  return {r.text(0), r.text(1)};
}

void MetaCompanion::assign(SqlAssignments& out) const {
  out.add("key", key);
  out.add("value", value);
}

}  // namespace mirelvoss
