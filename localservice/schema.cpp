#include "localservice/schema.h"

#include "localservice/db.h"

namespace mirelvoss::localservice {

// Some rules rest on the keys below. An email has at most one sign-in code, an account has one
// reaction per message, and a seq occurs once per chat. UNIQUE (sender_id, client_id) stops a
// sender's client id from being stored twice, yet SQLite counts NULLs as distinct, so messages
// without a client id never collide. Deleting a chat takes its members, messages and glossary with
// it, but messages.sender_id has no reference to accounts, so no cascade from there removes
// messages. SQLite carries out these cascades only on connections that have foreign keys enabled.
void createSchema(Db& db) {
  // Secrets are kept as SHA-256 digests: session tokens and sign-in codes never rest in the
  // clear. An account's settable fields live as its account JSON ("me"), which every read
  // and change checks against the account record.
  db.exec(R"sql(
    CREATE TABLE IF NOT EXISTS accounts (
      id TEXT PRIMARY KEY,
      email TEXT NOT NULL UNIQUE,
      username TEXT NOT NULL UNIQUE,
      me TEXT NOT NULL,
      scripted INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS sessions (
      token_hash TEXT PRIMARY KEY,
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      expires_ms INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS codes (
      email TEXT PRIMARY KEY,
      code_hash TEXT NOT NULL,
      sent_ms INTEGER NOT NULL,
      expires_ms INTEGER NOT NULL,
      tries INTEGER NOT NULL DEFAULT 0,
      username TEXT,
      invite TEXT,
      ui_lang TEXT);
    CREATE TABLE IF NOT EXISTS invites (
      code TEXT PRIMARY KEY,
      inviter_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE);
    CREATE TABLE IF NOT EXISTS chats (
      id TEXT PRIMARY KEY,
      created_at TEXT NOT NULL,
      rev INTEGER NOT NULL DEFAULT 0,
      last_seq INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS members (
      chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
      account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      read_seq INTEGER NOT NULL DEFAULT 0,
      delivered_seq INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (chat_id, account_id));
    CREATE INDEX IF NOT EXISTS members_by_account ON members (account_id);
    CREATE TABLE IF NOT EXISTS messages (
      id TEXT PRIMARY KEY,
      chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
      seq INTEGER NOT NULL,
      rev INTEGER NOT NULL,
      created_rev INTEGER NOT NULL,
      sender_id TEXT NOT NULL,
      client_id TEXT,
      kind TEXT NOT NULL,
      body TEXT NOT NULL,
      lang TEXT NOT NULL,
      reply_to TEXT,
      created_at TEXT NOT NULL,
      edited_at TEXT,
      deleted INTEGER NOT NULL DEFAULT 0,
      unclear INTEGER NOT NULL DEFAULT 0,
      UNIQUE (chat_id, seq),
      UNIQUE (sender_id, client_id));
    CREATE INDEX IF NOT EXISTS messages_by_rev ON messages (chat_id, rev);
    CREATE TABLE IF NOT EXISTS reactions (
      message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      account_id TEXT NOT NULL,
      emoji TEXT NOT NULL,
      PRIMARY KEY (message_id, account_id));
    CREATE TABLE IF NOT EXISTS hidden (
      message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      account_id TEXT NOT NULL,
      PRIMARY KEY (message_id, account_id));
    CREATE TABLE IF NOT EXISTS glossary (
      id TEXT PRIMARY KEY,
      chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
      source_lang TEXT NOT NULL,
      source TEXT NOT NULL,
      target_lang TEXT NOT NULL,
      target TEXT NOT NULL,
      created_by TEXT NOT NULL,
      created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS uploads (
      id TEXT PRIMARY KEY,
      owner_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      chat_id TEXT NOT NULL,
      kind TEXT NOT NULL,
      mime TEXT NOT NULL,
      size INTEGER NOT NULL,
      name TEXT,
      width INTEGER,
      height INTEGER,
      duration_ms INTEGER,
      blurhash TEXT,
      part_size INTEGER NOT NULL,
      state TEXT NOT NULL DEFAULT 'open',
      created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS upload_parts (
      media_id TEXT NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
      n INTEGER NOT NULL,
      PRIMARY KEY (media_id, n));
  )sql");
  // Version 2: messages carry an upload as their attachment.
  if (!db.query("SELECT 1 FROM pragma_table_info('messages') WHERE name = 'media_id'").next())
    db.exec("ALTER TABLE messages ADD COLUMN media_id TEXT");
  // Has to follow the ALTER above, because on an older file the index would name a column that is
  // not there yet. The WHERE clause keeps messages without an upload out of the index.
  db.exec(R"sql(
    CREATE INDEX IF NOT EXISTS messages_by_media ON messages (media_id) WHERE media_id IS NOT NULL;
  )sql");
  // Version 3: what processing found out of media, view-once items and ready stickers.
  if (!db.query("SELECT 1 FROM pragma_table_info('uploads') WHERE name = 'waveform'").next()) {
    // The presence of waveform answers for all three columns, which are added together. They may
    // be NULL, so uploads stored earlier need no values.
    db.exec(R"sql(
      ALTER TABLE uploads ADD COLUMN waveform TEXT;
      ALTER TABLE uploads ADD COLUMN transcript TEXT;
      ALTER TABLE uploads ADD COLUMN speech_ms INTEGER;
    )sql");
  }
  // Each of these tables holds at most one row per message, as message_id is its primary key, and
  // that row goes when the message is deleted. Keeping such details apart leaves the messages
  // table unchanged for ordinary messages.
  db.exec(R"sql(
    CREATE TABLE IF NOT EXISTS secrets (
      message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      timer TEXT NOT NULL,
      state TEXT NOT NULL DEFAULT 'sealed',
      until_ms INTEGER);
    CREATE TABLE IF NOT EXISTS message_stickers (
      message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      sticker_id TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS call_lines (
      message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      call_id TEXT NOT NULL,
      video INTEGER NOT NULL,
      outcome TEXT NOT NULL,
      duration_ms INTEGER);
    PRAGMA user_version = 3;
  )sql");
  // Version 4: blocks, muted chats, avatars among the uploads, reports and complaints.
  if (!db.query("SELECT 1 FROM pragma_table_info('members') WHERE name = 'muted'").next())
    db.exec("ALTER TABLE members ADD COLUMN muted INTEGER NOT NULL DEFAULT 0");
  // SQLite adds a NOT NULL column only with a default that is not NULL, and existing rows take
  // that default: uploads from before this version count as attachments, just as older memberships
  // count as not muted.
  if (!db.query("SELECT 1 FROM pragma_table_info('uploads') WHERE name = 'role'").next())
    db.exec("ALTER TABLE uploads ADD COLUMN role TEXT NOT NULL DEFAULT 'attachment'");
  // A block has a direction: A blocking B and B blocking A are two rows, and the primary key
  // allows one of each. Reports and complaints name their sender without a reference to accounts,
  // so deleting an account does not cascade to them. Their indexes put the sender before the time,
  // which suits finding one sender's entries since a given moment. user_version ends at 4 on each
  // run, but no step here reads it; the columns themselves decide what is added.
  db.exec(R"sql(
    CREATE TABLE IF NOT EXISTS blocks (
      blocker_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      blocked_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      since_ms INTEGER NOT NULL,
      PRIMARY KEY (blocker_id, blocked_id));
    CREATE TABLE IF NOT EXISTS reports (
      id TEXT PRIMARY KEY,
      reporter_id TEXT NOT NULL,
      kind TEXT NOT NULL,
      target TEXT NOT NULL,
      reason TEXT NOT NULL,
      details TEXT,
      serious INTEGER NOT NULL,
      created_ms INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS reports_by_reporter ON reports (reporter_id, created_ms);
    CREATE TABLE IF NOT EXISTS complaints (
      id TEXT PRIMARY KEY,
      sender TEXT NOT NULL,
      email TEXT NOT NULL,
      type TEXT NOT NULL,
      body TEXT NOT NULL,
      lang TEXT NOT NULL,
      created_ms INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS complaints_by_sender ON complaints (sender, created_ms);
    PRAGMA user_version = 4;
  )sql");
}

}  // namespace mirelvoss::localservice
