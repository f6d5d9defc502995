/*
 * Decides from a message, and in two rules also its current address and item.file, how the media
 * is shown and what a tap does. Nothing here keeps state. The look, tap and preparing rules all
 * depend on drawsMedia, so media that is held, gated or of an unlisted kind gets the plain look,
 * no tap and no preparing state.
 */
#include "app/features/chat/media/media_rules.h"

namespace mirelvoss {

namespace {

bool hasUrl(const std::optional<MediaAddress>& address) {
  return address && address->url.has_value();
}

}  // namespace

const GiphyRef* fullGiphy(const MessageDto& m) {
  return m.giphy ? m.giphy->as<GiphyRef>() : nullptr;
}

bool drawsMedia(const MessageDto& m) {
  if (m.secret || m.held || (m.ageHeld && m.ageHeld->value == "theirs")) return false;
  if (m.media && (m.media->gate || m.media->soft || m.media->marked)) return false;
  const std::string& kind = m.kind.value;
  return kind == "photo" || kind == "video" || kind == "file" || kind == "gif" ||
         kind == "sticker" || kind == "voice";
}

bool mediaTakesTap(const MessageDto& m) {
  if (!drawsMedia(m) || !m.media) return false;
  const std::string& kind = m.kind.value;
  if (kind == "voice") return false;
  if (kind == "photo" || kind == "video" || kind == "file") return true;
  // Only GIFs and stickers are left here.
  return m.media->state.value == "failed";
}

BubbleLook bubbleLookOf(const MessageDto& m) {
  if (!drawsMedia(m)) return BubbleLook::plain;
  const std::string& kind = m.kind.value;
  if (kind == "voice") return BubbleLook::plain;
  if (kind == "sticker") return m.media || m.ready ? BubbleLook::bare : BubbleLook::plain;
  // Comes before the state check, so a GIF with a full reference gets the media look even when
  // m.media is empty or failed.
  if (kind == "gif" && fullGiphy(m) != nullptr) return BubbleLook::media;
  if (m.media && m.media->state.value != "failed" && kind != "file") return BubbleLook::media;
  return BubbleLook::plain;
}

std::optional<MediaTap> mediaTapOf(const ChatMessage& item,
                                   const std::optional<MediaAddress>& address) {
  const MessageDto& m = item.message;
  if (!mediaTakesTap(m) || !m.media) return std::nullopt;
  // Files and failed media skip this branch and need a download address; a display URL alone gives
  // them no tap.
  if (m.kind.value != "file" && m.media->state.value != "failed") {
    if (hasUrl(address) || item.file) return MediaTap::viewer;
    return std::nullopt;
  }
  if (address && address->downloadUrl) return MediaTap::save;
  return std::nullopt;
}

bool mediaPreparing(const ChatMessage& item, const std::optional<MediaAddress>& address) {
  const MessageDto& m = item.message;
  if (!drawsMedia(m) || !m.media) return false;
  if (m.kind.value != "photo" && m.kind.value != "video") return false;
  const std::string& state = m.media->state.value;
  // An unknown state counts as preparing too, until a URL or item.file gives something to show.
  return state != "ready" && state != "failed" && !hasUrl(address) && !item.file;
}

}  // namespace mirelvoss
