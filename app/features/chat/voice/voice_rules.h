#pragma once
// Which voices a voice message offers and where each comes from, and the pure drawing rules
// of the voice bubble. The bubble, the message menu and the chat page's actions share them.
//
//   VoiceSource shown = shownSource(m, player->chosenOf(key), mine, player->playbackOf(key), s);
//   if (auto voice = voiceRef(item, shown, speech, address)) player->play(key, shown, *voice, f);
//   playSource(container, item, VoiceSource::theirs);   // from the menu

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QLocale>
#include <QString>

#include "app/core/media/media_addresses.h"
#include "app/core/media/voice/voice_files.h"
#include "app/core/media/voice/voice_player.h"
#include "app/core/sync/sync_reads.h"
#include "base/provider.h"

namespace mirelvoss {

// The status of a message's speech ("done", "pending", ...), none when absent or null.
std::optional<std::string> speechStatusOf(const std::optional<Nullable<SpeechDto>>& speech);
// Its length, when told.
std::optional<std::int64_t> speechDurationOf(const std::optional<Nullable<SpeechDto>>& speech);

// The translated voice can be offered: not my message, speech done and its address known.
bool speechReady(const MessageDto& m, bool mine, const std::optional<SpeechAddress>& speech);
// The voice a bubble shows while nothing plays: the chosen one, else translated when ready.
VoiceSource selectedSource(const MessageDto& m, std::optional<VoiceSource> chosen, bool mine,
                           const std::optional<SpeechAddress>& speech);
// What the bubble shows: the playback's voice while it plays or loads, or when it is theirs;
// else selectedSource.
VoiceSource shownSource(const MessageDto& m, std::optional<VoiceSource> chosen, bool mine,
                        const std::optional<Playback>& playback,
                        const std::optional<SpeechAddress>& speech);
// The voice a switch would play, or none.
std::optional<VoiceSource> otherSource(const MessageDto& m, std::optional<VoiceSource> chosen,
                                       bool mine, const std::optional<Playback>& playback,
                                       const std::optional<SpeechAddress>& speech);
// The voice to play for a source, or none.
std::optional<VoiceRef> voiceRef(const ChatMessage& item, VoiceSource source,
                                 const std::optional<SpeechAddress>& speech,
                                 const std::optional<MediaAddress>& media);

// The note under a voice message: its text key, and the key shown while retrying.
struct VoiceNote {
  const char* key = nullptr;
  const char* retrying = nullptr;
  friend bool operator==(const VoiceNote& a, const VoiceNote& b) {
    return QLatin1String(a.key) == QLatin1String(b.key) &&
           QLatin1String(a.retrying) == QLatin1String(b.retrying);
  }
};
std::optional<VoiceNote> voiceNote(const MessageDto& m, bool mine);
// A voice message whose transcript is present and not done yet.
bool voiceWaiting(const MessageDto& m);

// Plays that voice of the message with the container's player; false without a player or a
// voice. Every voice but theirs becomes the reader's choice.
bool playSource(ProviderContainer* container, const ChatMessage& item, VoiceSource source);
// Reports the address of a voice that failed to play, so that it is renewed.
void voiceFailed(const std::shared_ptr<MediaAddresses>& registry, const ChatMessage& item,
                 VoiceSource source);

// 48 bar heights in per cent (12 to 100) of a waveform of values 0..31; 25 each without one.
std::vector<int> barHeights(const std::optional<std::vector<std::int64_t>>& waveform);
// How many of the 48 bars are played.
int playedBars(std::int64_t positionMs, std::optional<std::int64_t> durationMs);
// The position a key moves to (arrows 1 s, pages 5 s, Home, End), or none for other keys.
std::optional<std::int64_t> keySeek(int key, std::int64_t positionMs, std::int64_t durationMs);
// The label of the voice heard.
QString sourceLabel(const QLocale& locale, VoiceSource source);

}  // namespace mirelvoss
