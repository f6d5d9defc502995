/*
 * Decides which voice of a message is shown, offered and played, and computes what the bubble
 * draws. Speech status and address decide whether a translation is ready; from that, the reader's
 * choice and the current playback follow the shown voice and the one to switch to. voiceRef then
 * turns a source into a local file or a remote address, which playSource hands to the player with
 * voiceFailed as its failure callback. The functions for bars, keys and labels depend on their
 * arguments alone.
 */
#include "app/features/chat/voice/voice_rules.h"

#include <algorithm>
#include <cmath>

#include "app/core/i18n/t.h"
#include "app/features/chat/voice/voice_providers.h"

namespace mirelvoss {

std::optional<std::string> speechStatusOf(const std::optional<Nullable<SpeechDto>>& speech) {
  if (!speech || !speech->value) return std::nullopt;
  return speech->value->status.value;
}

std::optional<std::int64_t> speechDurationOf(const std::optional<Nullable<SpeechDto>>& speech) {
  if (!speech || !speech->value) return std::nullopt;
  return speech->value->durationMs;
}

bool speechReady(const MessageDto& m, bool mine, const std::optional<SpeechAddress>& speech) {
  if (mine) return false;
  return speechStatusOf(m.speech) == "done" && speech && speech->url;
}

// A choice counts only while the speech is ready. Until then the original is returned, even if
// translated was chosen earlier.
VoiceSource selectedSource(const MessageDto& m, std::optional<VoiceSource> chosen, bool mine,
                           const std::optional<SpeechAddress>& speech) {
  if (speechReady(m, mine, speech)) return chosen.value_or(VoiceSource::translated);
  return VoiceSource::original;
}

VoiceSource shownSource(const MessageDto& m, std::optional<VoiceSource> chosen, bool mine,
                        const std::optional<Playback>& playback,
                        const std::optional<SpeechAddress>& speech) {
  // Their voice stays shown even when paused: playSource never records it as a choice, so falling
  // through would jump to another voice.
  if (playback &&
      (playback->playing || playback->loading || playback->source == VoiceSource::theirs)) {
    return playback->source;
  }
  return selectedSource(m, chosen, mine, speech);
}

std::optional<VoiceSource> otherSource(const MessageDto& m, std::optional<VoiceSource> chosen,
                                       bool mine, const std::optional<Playback>& playback,
                                       const std::optional<SpeechAddress>& speech) {
  if (!speechReady(m, mine, speech)) return std::nullopt;
  // Both original and theirs lead to translated, so a switch away from their voice never goes
  // straight to the original.
  return shownSource(m, chosen, mine, playback, speech) == VoiceSource::translated
             ? VoiceSource::original
             : VoiceSource::translated;
}

std::optional<VoiceRef> voiceRef(const ChatMessage& item, VoiceSource source,
                                 const std::optional<SpeechAddress>& speech,
                                 const std::optional<MediaAddress>& media) {
  const MessageDto& m = item.message;
  if (source == VoiceSource::original) {
    const auto local = [&]() -> std::optional<VoiceRef> {
      if (item.file) return LocalVoice{*item.file};
      return std::nullopt;
    };
    // Without a media record the message's own file is the one possible source.
    if (!m.media) return local();
    const MediaDto& d = *m.media;
    const auto remote = [&](const std::string& url, std::string mime) -> VoiceRef {
      return RemoteVoice{.target = {.id = d.id, .url = url, .speech = false},
                         .mime = std::move(mime),
                         .rev = std::nullopt};
    };
    const std::string& state = d.state.value;
    if (state == "ready") {
      // Order of preference once ready: the media URL, then the local file, then the download URL.
      // The first is served as audio/mp4, while the download keeps the mime type of the record.
      if (media && media->url) return remote(*media->url, "audio/mp4");
      if (item.file) return local();
      if (media && media->downloadUrl) return remote(*media->downloadUrl, d.mime);
      return std::nullopt;
    }
    if (item.file) return local();
    // Before the media is ready the local file comes first. The download URL is used only after
    // the state became failed; in other states there is nothing to play yet.
    if (state == "failed" && media && media->downloadUrl) {
      return remote(*media->downloadUrl, d.mime);
    }
    return std::nullopt;
  }
  const bool theirs = source == VoiceSource::theirs;
  const std::optional<std::string> status = speechStatusOf(theirs ? m.speechForThem : m.speech);
  const std::optional<std::string> url =
      speech ? (theirs ? speech->urlForThem : speech->url) : std::nullopt;
  if (status != "done" || !url) return std::nullopt;
  // Speech is keyed by the message's id and carries its rev, unlike the original, which is keyed
  // by the media's id and has none.
  return RemoteVoice{
      .target = {.id = m.id, .url = *url, .speech = true}, .mime = "audio/mpeg", .rev = m.rev};
}

std::optional<VoiceNote> voiceNote(const MessageDto& m, bool mine) {
  if (m.kind.value != "voice") return std::nullopt;
  const std::string transcript = m.transcript ? m.transcript->value : std::string();
  if (transcript == "off") return std::nullopt;
  if (transcript == "pending") return VoiceNote{"voice.transcribing"};
  if (transcript == "failed") return VoiceNote{"voice.transcribeFailed", "voice.transcribing"};
  if (transcript == "empty") return VoiceNote{"voice.noSpeech"};
  // Transcript notes above are shown to both sides; the speech notes below are only for messages
  // of the other person.
  if (mine) return std::nullopt;
  const std::optional<std::string> speech = speechStatusOf(m.speech);
  if (speech == "pending") return VoiceNote{"voice.speechPending"};
  if (speech == "failed") return VoiceNote{"voice.speechFailed", "voice.speechPending"};
  if (speech == "skipped") return VoiceNote{"voice.speechSkipped"};
  return std::nullopt;
}

bool voiceWaiting(const MessageDto& m) {
  return m.kind.value == "voice" && m.transcript && m.transcript->value != "done";
}

bool playSource(ProviderContainer* container, const ChatMessage& item, VoiceSource source) {
  if (container == nullptr) return false;
  std::shared_ptr<VoicePlayer> player = container->read(voicePlayerProvider);
  std::shared_ptr<MediaAddresses> registry = container->read(mediaAddressesProvider);
  const MessageDto& m = item.message;
  std::optional<MediaAddress> media;
  std::optional<SpeechAddress> speech;
  if (registry) {
    if (m.media) media = registry->of(m.media->id);
    speech = registry->speechOf(m.id);
  }
  const std::optional<VoiceRef> voice = voiceRef(item, source, speech, media);
  // Checked before choose, so a voice that cannot be played does not change the reader's choice.
  if (!player || !voice) return false;
  if (source != VoiceSource::theirs) player->choose(item.key, source);
  // The callback copies the item and holds the registry weakly; if the registry is gone by then,
  // voiceFailed does nothing.
  std::weak_ptr<MediaAddresses> weak = registry;
  player->play(item.key, source, *voice,
               [weak, item, source] { voiceFailed(weak.lock(), item, source); });
  return true;
}

void voiceFailed(const std::shared_ptr<MediaAddresses>& registry, const ChatMessage& item,
                 VoiceSource source) {
  if (!registry || item.pending) return;
  const MessageDto& m = item.message;
  if (source == VoiceSource::original) {
    if (!m.media) return;
    const std::optional<MediaAddress> address = registry->of(m.media->id);
    // The address is read again at the time of the failure, and the report goes out with an empty
    // URL when none is known.
    registry->mediaFailed(m.media->id, address && address->url ? *address->url : std::string());
    return;
  }
  const std::optional<SpeechAddress> address = registry->speechOf(m.id);
  std::optional<std::string> url;
  if (address) url = source == VoiceSource::theirs ? address->urlForThem : address->url;
  registry->speechFailed(m.id, url.value_or(std::string()));
}

std::vector<int> barHeights(const std::optional<std::vector<std::int64_t>>& waveform) {
  constexpr int bars = 48;
  if (!waveform || waveform->empty()) return std::vector<int>(bars, 25);
  const auto n = static_cast<std::int64_t>(waveform->size());
  std::vector<int> out;
  out.reserve(bars);
  for (int i = 0; i < bars; ++i) {
    // Picks the sample at i * n / 48, which stays below n. With 96 samples the bars take 0, 2, 4
    // and so on up to 94; with 24 each sample fills two bars.
    const std::int64_t v =
        std::clamp<std::int64_t>((*waveform)[static_cast<std::size_t>(i * n / bars)], 0, 31);
    // Maps 0..31 onto 12..100, so silence still shows a short bar: 0 gives 12, 16 gives 57 and 31
    // gives 100.
    out.push_back(static_cast<int>(std::lround(static_cast<double>(v) / 31.0 * 88.0 + 12.0)));
  }
  return out;
}

int playedBars(std::int64_t positionMs, std::optional<std::int64_t> durationMs) {
  if (!durationMs || *durationMs <= 0) return 0;
  // Rounds down, so a bar counts once its whole share is played: 3000 of 8000 ms gives 18. The
  // clamp covers positions outside the voice.
  return static_cast<int>(std::clamp<std::int64_t>(positionMs * 48 / *durationMs, 0, 48));
}

std::optional<std::int64_t> keySeek(int key, std::int64_t positionMs, std::int64_t durationMs) {
  std::int64_t to = 0;
  switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Up:
      to = positionMs + 1000;
      break;
    case Qt::Key_Left:
    case Qt::Key_Down:
      to = positionMs - 1000;
      break;
    case Qt::Key_PageUp:
      to = positionMs + 5000;
      break;
    case Qt::Key_PageDown:
      to = positionMs - 5000;
      break;
    case Qt::Key_Home:
      return 0;
    case Qt::Key_End:
      return durationMs;
    default:
      return std::nullopt;
  }
  // A step past either end stops there: Right at 4500 of 5000 ms gives 5000. The inner max keeps
  // the upper bound from falling below 0, since clamp needs ordered bounds.
  return std::clamp<std::int64_t>(to, 0, std::max<std::int64_t>(durationMs, 0));
}

QString sourceLabel(const QLocale& locale, VoiceSource source) {
  switch (source) {
    case VoiceSource::theirs:
      return t(locale, "voice.sourceTheirs") + QStringLiteral(" · ") +
             t(locale, "legal.aiVoice.label");
    case VoiceSource::translated:
      return t(locale, "legal.aiVoice.labelTranslated");
    case VoiceSource::original:
      return t(locale, "voice.sourceOriginal");
  }
  return {};
}

}  // namespace mirelvoss
