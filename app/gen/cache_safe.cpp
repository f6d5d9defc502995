/*
 * Strips JSON for storage by editing the value it was given and returning it. cacheSafe() treats
 * view-once messages apart from the rest, where it only removes or blanks addresses and their
 * expiry; isCacheSafe() foretells whether it would change anything and must be kept in step with
 * it. chatSafe() and meSafe() find the avatar and hand it to avatarSafe().
 */
#include "app/gen/cache_safe.h"

namespace mirelvoss {
namespace {

bool isObjectAt(const Json& object, const char* key) {
  return json::field(object, key).is_object();
}

// Json::operator[] keeps an existing member in its place and appends a new one at the end,
// which is the order the stored copies need.
void set(Json& object, const char* key, Json value) {
  object[key] = std::move(value);
}

}  // namespace

Json cacheSafe(Json message) {
  if (!message.is_object()) return message;
  if (!json::field(message, "secret").is_null()) {
    // View-once: its content reaches the screen only through opening it.
    message.erase("original");
    message.erase("preview");
    set(message, "body", "");
    set(message, "media", nullptr);
    return message;
  }
  if (isObjectAt(message, "media")) {
    Json& media = message["media"];
    // These become null rather than being erased, and one that was absent is added as null.
    for (const char* key : {"url", "thumbUrl", "downloadUrl", "urlsExpireAt"})
      set(media, key, nullptr);
  }
  for (const char* key : {"speech", "speechForThem"}) {
    if (!isObjectAt(message, key)) continue;
    Json& speech = message[key];
    speech.erase("url");
    speech.erase("urlsExpireAt");
  }
  if (isObjectAt(message, "preview") && !json::field(message["preview"], "imageUrl").is_null())
    set(message["preview"], "imageUrl", nullptr);
  return message;
}

bool isCacheSafe(const Json& message) {
  if (!message.is_object()) return true;
  if (!json::field(message, "secret").is_null()) return false;
  // Errs towards a copy: an object here counts even if its addresses are already blank. A member
  // that cacheSafe() starts to change belongs in this list too.
  for (const char* key : {"media", "speech", "speechForThem", "preview"}) {
    if (isObjectAt(message, key)) return false;
  }
  return true;
}

Json avatarSafe(Json avatar) {
  if (!avatar.is_object()) return avatar;
  set(avatar, "url", "");
  set(avatar, "thumbUrl", "");
  set(avatar, "expiresAt", "1970-01-01T00:00:00.000Z");
  return avatar;
}

Json chatSafe(Json chat) {
  if (!isObjectAt(chat, "other") || !isObjectAt(chat["other"], "avatar")) return chat;
  Json& avatar = chat["other"]["avatar"];
  // The reference points into chat, so the cleaned avatar lands back in its old place.
  avatar = avatarSafe(std::move(avatar));
  return chat;
}

Json meSafe(Json account) {
  if (!isObjectAt(account, "avatar")) return account;
  Json& avatar = account["avatar"];
  avatar = avatarSafe(std::move(avatar));
  return account;
}

}  // namespace mirelvoss
