#pragma once
// The statement that reads one chat's thread, shared by the engine's reads, the tests and the
// benchmarks of the store.

// An outbox row's file as one JSON object (the waveform stays the column's JSON text); a
// literal, so statements can splice it. `o` is the outbox row.
#define MV_OUTBOX_FILE_OBJECT                                                                   \
  "(SELECT json_object('kind', f.kind, 'mime', f.mime, 'size', f.size, 'name', f.name, "        \
  "'width', f.width, 'height', f.height, 'durationMs', f.duration_ms, 'blurhash', f.blurhash, " \
  "'waveform', f.waveform, 'mediaId', f.media_id) FROM outbox_files f WHERE f.client_id = "     \
  "o.client_id)"

namespace mirelvoss {

// A chat's thread, oldest first: the stored messages by seq, then its outbox rows that are not
// cancelled, in queue order. ?1 is the chat.
inline constexpr const char* kThreadQuery =
    "SELECT 0 AS pending, COALESCE(m.client_id, m.id) AS item_key, m.json AS json, 0 AS failed, "
    "m.seq AS seq, 0 AS position, '' AS created, (SELECT f.file FROM outbox_files f WHERE "
    "f.client_id = m.client_id) AS file, NULL AS media FROM messages m WHERE m.chat_id = ?1 "
    "UNION ALL SELECT 1, o.client_id, o.event, o.failed, 0, o.position, o.created, (SELECT "
    "f.file FROM outbox_files f WHERE f.client_id = o.client_id), " MV_OUTBOX_FILE_OBJECT
    " FROM outbox o WHERE o.chat_id = ?1 AND NOT o.cancelled ORDER BY pending, seq, position";

}  // namespace mirelvoss
