// Renders the record bar (idle and armed), voice bubbles (mine, theirs, playing, loading, with
// the voice row), the microphone-off dialog and the AI voice explainer, on the night and the
// paper surface, in English and Arabic, to PNG files for a look. It checks only that they
// render.
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/voice/keyed_dialog.h"
#include "app/features/chat/voice/record_bar.h"
#include "app/features/chat/voice/voice_bubble.h"
#include "app/features/chat/voice/voice_providers.h"
#include "app/platform/microphone.h"
#include "base/provider_scope.h"
#include "tests/app/core/media/voice/fake_audio_out.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

// Drives a real VoicePlayer over a fake output and fake files, so that one window catches bubbles
// at rest, playing and loading in a single shot. Each run builds its messages here, lays them out
// under the record bars and then starts the playbacks in a fixed order: v3 while opens pass, v4
// while its file is held back. The two dialogs are then shot one after the other over the same
// window. The held file is completed and the player disposed while the container and the window
// still exist.
ChatMessage voiceMessage(const std::string& key, bool mine, bool speech) {
  ChatMessage item;
  item.key = key;
  item.message.id = key;
  item.message.senderId = mine ? "me" : "them";
  item.message.kind = {"voice"};
  MediaDto media;
  media.id = "d-" + key;
  media.state = {"ready"};
  media.durationMs = 14'000;
  media.waveform = Nullable<std::vector<std::int64_t>>{
      std::vector<std::int64_t>{2, 6, 12, 20, 28, 31, 24, 16, 9, 14, 22, 30, 18, 8, 4, 10}};
  item.message.media = media;
  item.file = "/nowhere/take.m4a";  // a voice to play, so the button is enabled
  if (speech) {
    SpeechDto s;
    s.status = {"pending"};
    item.message.speech = Nullable<SpeechDto>{s};
  }
  return item;
}

// The parameters are the language code and whether the surface is night (true) or paper (false).
class VoiceGallery : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(VoiceGallery, Renders) {
  Fonts::load();
  setAppTexts(Texts::load());
  const auto [lang, night] = GetParam();
  const QString language = QString::fromLatin1(lang);
  const QLocale locale(language);
  // The default locale belongs to the whole process, so the last line of the test sets it back to
  // English for the tests that run after it.
  QLocale::setDefault(locale);
  const QString suffix = QStringLiteral("%1-%2").arg(language, night ? "night" : "paper");

  ProviderContainer container;
  // The test keeps its own share of this log, since the player makes its outputs later through the
  // factory and they read holdOpens from it.
  auto out = std::make_shared<test::OutLog>();
  out->holdOpens = true;  // the second playback stays loading
  auto files = std::make_shared<test::FakeVoiceFiles>();
  auto player = std::make_shared<VoicePlayer>(
      [out] { return std::make_unique<test::FakeAudioOut>(out); }, files);
  container.overrideWithValue(voicePlayerProvider, player);

  // Declared after the container, so it is destroyed first, with its child widgets, while the
  // container they use is still alive.
  QWidget host;
  ProviderScope::attach(&host, &container);
  Appearance appearance = defaultAppearance();
  appearance.theme = {night ? "night" : "paper"};
  const AppTheme theme = AppTheme::of(appearance, language, ScreenTheme::chat);
  applyTheme(&host, theme);
  host.setLocale(locale);
  host.setLayoutDirection(dirOf(language));
  host.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  auto* idle = new RecordBar;
  idle->set(4'200, 0.2, false);
  auto* armed = new RecordBar;
  armed->set(71'000, 0.9, true);
  column->addWidget(idle);
  column->addWidget(armed);
  const Look look = theme.look;
  // The box is filled with the same colour the bubble is told as its fill. Qt mirrors left and
  // right alignment in a right-to-left layout, so in Arabic my bubbles stand on the left.
  const auto bubble = [&](const ChatMessage& item, bool mine) {
    auto* box = new QWidget;
    box->setAutoFillBackground(true);
    QPalette fill = box->palette();
    fill.setColor(QPalette::Window, mine ? look.bubble : look.colours().line);
    box->setPalette(fill);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 8, 12, 8);
    inner->addWidget(new VoiceBubble({.container = &container,
                                      .item = item,
                                      .mine = mine,
                                      .name = QStringLiteral("Ben"),
                                      .ink = mine ? look.onBubble : look.colours().ink,
                                      .fill = mine ? look.bubble : look.colours().line,
                                      .leastWidth = 208}));
    column->addWidget(box, 0, mine ? Qt::AlignRight : Qt::AlignLeft);
  };
  const ChatMessage mine = voiceMessage("v1", true, false);
  const ChatMessage theirs = voiceMessage("v2", false, true);
  const ChatMessage playing = voiceMessage("v3", false, false);
  const ChatMessage loading = voiceMessage("v4", true, false);
  bubble(mine, true);
  bubble(theirs, false);
  bubble(playing, false);
  bubble(loading, true);
  column->addStretch(1);
  // Opens pass from here on, so that v3 really starts. The seek asks for 5 s of the 14 s take,
  // about a third of its length.
  out->holdOpens = false;
  player->seek("v3", VoiceSource::original, 5'000);
  player->play("v3", VoiceSource::original, LocalVoice{"/a.m4a"}, {});
  test::flushEvents();
  // The player has to finish v3's work before opens are held again below, or the hold could catch
  // v3 as well and leave no playing bubble.
  test::await(player->idle());
  out->holdOpens = true;
  // The file of v4 stays unresolved until it is completed near the end of the test, which keeps
  // its bubble loading through the shots.
  files->held["/b.m4a"] = Completer<QString>();
  player->play("v4", VoiceSource::original, LocalVoice{"/b.m4a"}, {});
  host.resize(440, 620);
  host.show();
  test::flushEvents();
  test::saveShot(host, test::kGallery, "voice-" + suffix);

  // The two dialogs, over the same window.
  Microphone* none = nullptr;
  // The task is not awaited, because nothing in the test answers the dialog.
  detached(showMicOff(&host, none), {});
  test::flushEvents();
  test::saveShot(host, test::kGallery, "voice-mic-off-" + suffix);
  ASSERT_NE(host.findChild<QWidget*>("mic-off"), nullptr);
  EXPECT_NE(host.findChild<QWidget*>("mic-off")->findChild<QWidget*>("ask-icon"), nullptr);
  // Removed by hand, so that the next shot shows the explainer alone over the window.
  delete host.findChild<QWidget*>("mic-off");
  QList<DialogChoice> ok;
  ok.append(DialogChoice{t(locale, "legal.aiVoice.firstTime.ok"), "ai-voice-ok", true});
  keyedDialog(&host, "ai-voice-explainer", t(locale, "legal.aiVoice.firstTime.title"),
              t(locale, "legal.aiVoice.firstTime.text", {{"name", "Ben"}}), ok);
  test::flushEvents();
  test::saveShot(host, test::kGallery, "voice-explainer-" + suffix);
  // Ends the wait of v4's load before the player is disposed, and the flush after it lets the
  // remaining events run.
  files->held["/b.m4a"].complete("/b.m4a");
  player->dispose();
  test::flushEvents();
  QLocale::setDefault(QLocale("en"));
}

// Two languages by two surfaces make four runs of three pictures each. The suffix, such as
// "ar-night", keeps one run from overwriting another's pictures.
INSTANTIATE_TEST_SUITE_P(Voice, VoiceGallery,
                         ::testing::Combine(::testing::Values("en", "ar"), ::testing::Bool()));

}  // namespace
}  // namespace mirelvoss
