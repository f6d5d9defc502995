#pragma once
// Copies of the service's JSON that may be written to disk: without the short-lived signed
// media addresses, and without the content of view-once messages. Each takes the value (move
// it in when it is no longer needed) and returns it with only the named members changed,
// every other member in its place; a value that needs no change comes back as it was.

#include "app/gen/wire.h"

namespace mirelvoss {

// One message object as the service sent it, before it is stored.
Json cacheSafe(Json message);
// True when cacheSafe would give the message back as it is, so that no copy is needed (a
// message with media, speech or a preview counts as changed).
bool isCacheSafe(const Json& message);
// One element of the chat list, before it is stored.
Json chatSafe(Json chat);
// The account object, before it is cached. Any value that is not an object passes unchanged.
Json meSafe(Json account);
// An avatar object: empty addresses that read as long expired; the media id is kept.
Json avatarSafe(Json avatar);

}  // namespace mirelvoss
