#pragma once
// The three voices of a voice message: as recorded, synthesised in the reader's language, and
// (for one's own message) synthesised as the other person hears it.

#include <QString>

namespace mirelvoss {

enum class VoiceSource { original, translated, theirs };

inline constexpr VoiceSource kVoiceSources[] = {VoiceSource::original, VoiceSource::translated,
                                                VoiceSource::theirs};

// "original", "translated", "theirs": the name used in position keys.
inline QString voiceSourceName(VoiceSource source) {
  switch (source) {
    case VoiceSource::original:
      return QStringLiteral("original");
    case VoiceSource::translated:
      return QStringLiteral("translated");
    case VoiceSource::theirs:
      return QStringLiteral("theirs");
  }
  return {};
}

}  // namespace mirelvoss
