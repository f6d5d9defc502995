/*
 * Checks the plain functions behind a voice bubble, with no widget and no service: which voice is
 * shown and offered, where its audio comes from, which note stands under it, and how bars, keys
 * and names are worked out. The message tests start from the same ready voice message and change
 * just the fields a case is about. Tables hold one rule per row, so a new rule is usually a new
 * row.
 */
#include "app/features/chat/voice/voice_rules.h"

#include <gtest/gtest.h>

#include "app/features/chat/voice/ai_voice_explainer.h"

namespace mirelvoss {
namespace {

SpeechDto speechOf(const char* status, std::optional<std::int64_t> ms = std::nullopt) {
  SpeechDto s;
  s.status = {status};
  s.durationMs = ms;
  return s;
}

// Later expectations rest on these values: the recording is addressed by d1, its synthesised
// voices by m1 with revision 3. The ids differ so that a mix-up fails a test.
ChatMessage voiceItem(const char* state = "ready") {
  ChatMessage item;
  item.key = "k1";
  item.message.id = "m1";
  item.message.rev = 3;
  item.message.kind = {"voice"};
  MediaDto media;
  media.id = "d1";
  media.mime = "audio/ogg";
  media.state = {state};
  media.durationMs = 60'000;
  item.message.media = media;
  return item;
}

const SpeechAddress kSpeech{.url = "/m/sp/a", .urlForThem = "/m/sp/b", .until = std::nullopt};
// The play and download addresses differ, so a case can tell which one was taken.
const MediaAddress kAddress{
    .url = "/m/me/a", .thumbUrl = {}, .downloadUrl = "/m/me/dl", .until = {}};

TEST(VoiceSources, OfferTheTranslatedVoiceOnlyWhenItIsReady) {
  ChatMessage item = voiceItem();
  // A reference into item: the speech set below is seen by the calls that follow.
  MessageDto& m = item.message;
  EXPECT_FALSE(speechReady(m, false, kSpeech));  // no speech
  m.speech = Nullable<SpeechDto>{speechOf("done")};
  EXPECT_TRUE(speechReady(m, false, kSpeech));
  EXPECT_FALSE(speechReady(m, true, kSpeech));        // my own message
  EXPECT_FALSE(speechReady(m, false, std::nullopt));  // no address
  // With no choice made, the translated voice wins once it is ready. A choice of the original is
  // kept, but a choice of the translated voice on my own message falls back to the original,
  // because speechReady refuses my own messages.
  EXPECT_EQ(selectedSource(m, std::nullopt, false, kSpeech), VoiceSource::translated);
  EXPECT_EQ(selectedSource(m, VoiceSource::original, false, kSpeech), VoiceSource::original);
  EXPECT_EQ(selectedSource(m, VoiceSource::translated, true, kSpeech), VoiceSource::original);
  // The other source is the opposite of the selected one, and there is none when the message has
  // just one voice to offer, as on my own message.
  EXPECT_EQ(otherSource(m, std::nullopt, false, std::nullopt, kSpeech), VoiceSource::original);
  EXPECT_EQ(otherSource(m, VoiceSource::original, false, std::nullopt, kSpeech),
            VoiceSource::translated);
  EXPECT_EQ(otherSource(m, std::nullopt, true, std::nullopt, kSpeech), std::nullopt);
  // A playing playback shows its own voice; a paused one of theirs too.
  Playback playing{.messageId = "k1", .source = VoiceSource::original, .playing = true};
  // The voice being played wins over the choice, which here asks for the translated one.
  EXPECT_EQ(shownSource(m, VoiceSource::translated, false, playing, kSpeech),
            VoiceSource::original);
  Playback theirsPaused{.messageId = "k1", .source = VoiceSource::theirs};
  EXPECT_EQ(shownSource(m, std::nullopt, true, theirsPaused, kSpeech), VoiceSource::theirs);
  // A paused original does not hold the bubble: with no choice made, it shows the translated voice
  // again.
  Playback originalPaused{.messageId = "k1", .source = VoiceSource::original};
  EXPECT_EQ(shownSource(m, std::nullopt, false, originalPaused, kSpeech), VoiceSource::translated);
}

TEST(VoiceSources, VoiceRefsComeFromTheAddressOrTheLocalFile) {
  struct Case {
    const char* name;
    const char* state;
    std::optional<QString> file;
    std::optional<MediaAddress> address;
    std::optional<VoiceRef> voice;
  };
  const MediaAddress downloadOnly{
      .url = {}, .thumbUrl = {}, .downloadUrl = "/m/me/dl", .until = {}};
  // For a ready message the play address comes before the local file and counts as audio/mp4,
  // although the media says audio/ogg; the download keeps the media's own type. While the media is
  // processing, the address is passed over even when there is one, so just the local file can
  // play.
  const std::vector<Case> cases = {
      {"ready with an address", "ready", QString("/p/take.m4a"), kAddress,
       RemoteVoice{{"d1", "/m/me/a", false}, "audio/mp4", std::nullopt}},
      {"ready, my own file", "ready", QString("/p/take.m4a"), std::nullopt,
       LocalVoice{"/p/take.m4a"}},
      {"ready, a download only", "ready", std::nullopt, downloadOnly,
       RemoteVoice{{"d1", "/m/me/dl", false}, "audio/ogg", std::nullopt}},
      {"failed, no file: the download in its own type", "failed", std::nullopt, downloadOnly,
       RemoteVoice{{"d1", "/m/me/dl", false}, "audio/ogg", std::nullopt}},
      {"processing, my own file", "processing", QString("/p/take.m4a"), kAddress,
       LocalVoice{"/p/take.m4a"}},
      {"processing, nothing", "processing", std::nullopt, kAddress, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessage item = voiceItem(c.state);
    item.file = c.file;
    EXPECT_EQ(voiceRef(item, VoiceSource::original, kSpeech, c.address), c.voice);
  }
  // A pending message without media plays its file.
  ChatMessage pending = voiceItem();
  pending.message.media.reset();
  pending.pending = true;
  pending.file = "/p/take.m4a";
  EXPECT_EQ(voiceRef(pending, VoiceSource::original, std::nullopt, std::nullopt),
            VoiceRef(LocalVoice{"/p/take.m4a"}));
  // Synthesised voices: MP3 at the speech addresses, with the message's revision.
  ChatMessage item = voiceItem();
  // Without a speech there is no translated voice, even with an address at hand, and the recording
  // is not given in its place.
  EXPECT_EQ(voiceRef(item, VoiceSource::translated, kSpeech, kAddress), std::nullopt);
  item.message.speech = Nullable<SpeechDto>{speechOf("done")};
  item.message.speechForThem = Nullable<SpeechDto>{speechOf("done")};
  // The flag is true for a synthesised voice and false for the recordings above; the 3 is the
  // message's revision from voiceItem.
  EXPECT_EQ(voiceRef(item, VoiceSource::translated, kSpeech, kAddress),
            VoiceRef(RemoteVoice{{"m1", "/m/sp/a", true}, "audio/mpeg", 3}));
  EXPECT_EQ(voiceRef(item, VoiceSource::theirs, kSpeech, kAddress),
            VoiceRef(RemoteVoice{{"m1", "/m/sp/b", true}, "audio/mpeg", 3}));
}

TEST(VoiceNotes, FollowTheTranscriptThenTheSpeech) {
  struct Case {
    std::optional<const char*> transcript;
    std::optional<const char*> speech;
    bool mine;
    std::optional<VoiceNote> note;
  };
  // A transcript that is off, pending, failed or empty settles the note by itself: "off" hides
  // even a failed speech. Speech notes come with a transcript that is done or absent, and not on
  // my own message, as the "done", "failed", true row shows. The failed rows carry a second key,
  // the same text as the matching pending row.
  const std::vector<Case> cases = {
      {"off", "failed", false, std::nullopt},
      {"pending", std::nullopt, true, VoiceNote{"voice.transcribing"}},
      {"failed", std::nullopt, false, VoiceNote{"voice.transcribeFailed", "voice.transcribing"}},
      {"empty", std::nullopt, false, VoiceNote{"voice.noSpeech"}},
      {"done", "pending", false, VoiceNote{"voice.speechPending"}},
      {"done", "failed", false, VoiceNote{"voice.speechFailed", "voice.speechPending"}},
      {std::nullopt, "skipped", false, VoiceNote{"voice.speechSkipped"}},
      {"done", "failed", true, std::nullopt},
      {"done", "done", false, std::nullopt},
  };
  for (const Case& c : cases) {
    ChatMessage item = voiceItem();
    // A null in the table leaves the field unset, which is a different case from a transcript
    // whose state is "off".
    if (c.transcript) item.message.transcript = MessageDtoTranscript{*c.transcript};
    if (c.speech) item.message.speech = Nullable<SpeechDto>{speechOf(*c.speech)};
    EXPECT_EQ(voiceNote(item.message, c.mine), c.note)
        << c.transcript.value_or("-") << " " << c.speech.value_or("-");
  }
  ChatMessage text = voiceItem();
  text.message.kind = {"text"};
  EXPECT_EQ(voiceNote(text.message, false), std::nullopt);
  ChatMessage waiting = voiceItem();
  // No transcript at all does not count as waiting; a pending one does.
  EXPECT_FALSE(voiceWaiting(waiting.message));
  waiting.message.transcript = MessageDtoTranscript{"pending"};
  EXPECT_TRUE(voiceWaiting(waiting.message));
}

TEST(VoiceDrawing, BarsPlayedPartAndKeys) {
  // Without a waveform there are still 48 bars, all of the same height.
  EXPECT_EQ(barHeights(std::nullopt), std::vector<int>(48, 25));
  // Ten values are spread over 48 bars, so each covers four or five of them: bar 4 falls at 4 x 10
  // / 48 = 0.83, still value 0, and bar 5 at 1.04, value 1. Heights run from 12 for silence to 100
  // for 31 and above.
  std::vector<std::int64_t> ten = {0, 31, 40, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<int> bars = barHeights(ten);
  ASSERT_EQ(bars.size(), 48U);
  EXPECT_EQ(bars[0], 12);  // bars 0..4 repeat value 0
  EXPECT_EQ(bars[4], 12);
  EXPECT_EQ(bars[5], 100);   // value 1: 31
  EXPECT_EQ(bars[10], 100);  // value 2: 40 counts as 31
  EXPECT_EQ(bars[15], 21);   // 3 / 31 x 88 + 12 = 20.5 -> 21

  // An unknown or zero length gives no played bars, so there is no division by zero.
  EXPECT_EQ(playedBars(500, std::nullopt), 0);
  EXPECT_EQ(playedBars(500, 0), 0);
  // Half of the length fills 48 x 0.5 = 24 bars; a position past the end would give 72 and is held
  // at 48.
  EXPECT_EQ(playedBars(30'000, 60'000), 24);
  EXPECT_EQ(playedBars(90'000, 60'000), 48);

  // An empty target means that the key does not seek.
  struct Key {
    int key;
    std::int64_t from;
    std::optional<std::int64_t> to;
  };
  // Arrows move by 1 s and the page keys by 5 s, with Up and Page Up going forward. Results stay
  // between 0 and the length: Up at 59'500 would reach 60'500 and stops at 60'000, and Left at 500
  // stops at 0.
  for (const Key& k : std::vector<Key>{{Qt::Key_PageUp, 58'000, 60'000},
                                       {Qt::Key_Home, 30'000, 0},
                                       {Qt::Key_End, 1'000, 60'000},
                                       {Qt::Key_Right, 1'000, 2'000},
                                       {Qt::Key_Up, 59'500, 60'000},
                                       {Qt::Key_Left, 500, 0},
                                       {Qt::Key_Down, 5'000, 4'000},
                                       {Qt::Key_PageDown, 7'000, 2'000},
                                       {Qt::Key_Tab, 1'000, std::nullopt}}) {
    EXPECT_EQ(keySeek(k.key, k.from, 60'000), k.to) << k.key;
  }
}

TEST(VoiceDrawing, FirstNames) {
  // Leading spaces are skipped and the name ends at the next space; a name of nothing but spaces
  // gives an empty text.
  EXPECT_EQ(firstName("  Ben  Okafor"), "Ben");
  EXPECT_EQ(firstName("Salma"), "Salma");
  EXPECT_EQ(firstName("   "), "");
  EXPECT_EQ(firstName(""), "");
}

}  // namespace
}  // namespace mirelvoss
