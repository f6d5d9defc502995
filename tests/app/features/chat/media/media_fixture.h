#pragma once
// Messages with media for the media element tests.

#include <optional>
#include <string>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync_reads.h"

namespace mirelvoss::test {

// A stored message of that kind from the sender, with a media of that state unless none.
inline ChatMessage mediaMessage(const std::string& kind, std::optional<std::string> state = "ready",
                                const std::string& sender = "them") {
  ChatMessage item;
  item.key = "k-" + kind;
  MessageDto& m = item.message;
  m.id = item.key;
  m.chatId = "c1";
  m.senderId = sender;
  m.kind = {kind};
  m.createdAt = "2024-01-01T00:00:00.000Z";
  m.status = {"sent"};
  m.translationStatus = {"done"};
  if (state) {
    MediaDto media;
    media.id = "x-" + kind;
    media.kind = {kind};
    media.state = {*state};
    media.size = 1234;
    m.media = media;
  }
  return item;
}

inline MediaAddress addressWith(std::optional<std::string> url,
                                std::optional<std::string> thumb = {},
                                std::optional<std::string> download = {}) {
  MediaAddress address;
  address.url = std::move(url);
  address.thumbUrl = std::move(thumb);
  address.downloadUrl = std::move(download);
  return address;
}

}  // namespace mirelvoss::test
