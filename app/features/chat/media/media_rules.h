#pragma once
// The small rules by which a bubble and the chat page decide how a message with media looks
// and what a tap on it does. Pure functions of the message (and its current address).
//
//   if (drawsMedia(m)) body = new MediaBody(...);        // else the bubble shows a stand-in
//   switch (mediaTapOf(item, address).value_or(...)) ...  // viewer or save

#include <optional>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync_reads.h"
#include "app/features/chat/media/bubble_look.h"
#include "app/gen/protocol.h"

namespace mirelvoss {

// What a tap on a message's media does.
enum class MediaTap { viewer, save };

// The media of the message is drawn here: not view-once, held or held for age; not gated,
// soft or marked; of a kind with a body (photo, video, file, gif, sticker, voice).
bool drawsMedia(const MessageDto& message);
// A tap does something: photos, videos and files; GIFs and stickers only once failed.
bool mediaTakesTap(const MessageDto& message);
// media for pictures, videos and GIFs that have not failed; bare for stickers; plain for
// everything else (files, voice, failed media, no media drawn).
BubbleLook bubbleLookOf(const MessageDto& message);
// viewer for a photo or video that can be shown; save for a file or failed media that has a
// download address; none otherwise.
std::optional<MediaTap> mediaTapOf(const ChatMessage& item,
                                   const std::optional<MediaAddress>& address);
// A photo or video that is not ready and has nothing to show yet.
bool mediaPreparing(const ChatMessage& item, const std::optional<MediaAddress>& address);

// The GIPHY reference of a GIF when it is a full one (not known by id only).
const GiphyRef* fullGiphy(const MessageDto& message);

}  // namespace mirelvoss
