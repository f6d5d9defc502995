// The other person's voice message in a chat's thread, end to end against the local service:
// it plays in the translated voice (the service's synthesised stand-in) and in the original,
// switched by the bubble's link; the first synthesised voice brings the AI voice explainer,
// whose confirmation the service keeps, and it does not come again. The audio output is the
// real one, its operations recorded; the files come from the service through the
// application's own fetch.
#include <QAbstractButton>
#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/media/voice/aac_writer.h"
#include "app/core/session/session.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/voice/ai_voice_explainer.h"
#include "app/features/chat/voice/voice_bubble.h"
#include "app/features/chat/voice/voice_providers.h"
#include "app/features/common/in_view.h"
#include "base/provider_scope.h"
#include "localservice/messages.h"
#include "localservice/service.h"
#include "localservice/uploads.h"
#include "tests/app/core/media/voice/fake_audio_out.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// Six seconds of a tone as a voice take: long enough to be switched while it plays.
QString writeTake(const QString& folder) {
  const QString path = folder + "/take.m4a";
  AacWriter writer;
  writer.open(path);
  std::vector<std::int16_t> tone(AacWriter::kSampleRate * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 330.0 * i / 44'100.0));
  }
  writer.write(tone);
  writer.finish();
  return path;
}

TEST(VoiceThreadService, TheOtherPersonsVoicePlaysInBothVoicesAndIsExplainedOnce) {
  Fonts::load();
  setAppTexts(Texts::load());
  test::LocalService service;
  service.addAccount(test::kAna, "ana", "en");
  localservice::NewAccount ben;
  ben.email = test::kBen;
  ben.username = "ben";
  ben.displayName = "Ben Okafor";
  ben.lang = "de";
  service.addAccount(ben);
  const std::string chat = service.openChat(test::kAna, test::kBen);
  const std::string benId = service.accountId(test::kBen);
  QTemporaryDir files;
  const std::optional<std::string> media = service.service().uploads().adopt(
      benId, chat, "voice", "audio/mp4", "voice.m4a", writeTake(files.path()));
  ASSERT_TRUE(media);
  ASSERT_TRUE(service.service().messages().post(benId, chat, "", media));

  test::ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  QTemporaryDir cache;
  ProviderContainer container;
  test::signedInTo(container, service, test::kAna,
                   std::make_shared<Activity>(std::nullopt, lifecycle), cache.path());
  BoolNotifier visible(true);
  container.overrideWithValue(windowVisibilityProvider, &visible);
  auto out = std::make_shared<test::OutLog>();
  container.overrideWithValue(audioOutProvider, AudioOuts([out] {
                                return std::make_unique<test::RecordedAudioOut>(
                                    out, std::make_unique<PlatformAudioOut>());
                              }));
  Subscription keepMessages = container.listen(messagesRepoProvider);
  Subscription keepAddresses = container.listen(mediaAddressesProvider);
  Subscription keepPlayer = container.listen(voicePlayerProvider);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return container.read(voicePlayerProvider) != nullptr; }, 10000));
  std::shared_ptr<MessagesRepo> messages = container.read(messagesRepoProvider);
  std::shared_ptr<VoicePlayer> player = container.read(voicePlayerProvider);

  auto context = std::make_shared<BubbleContext>();
  context->myId = service.accountId(test::kAna);
  context->name = "Ben Okafor";
  // The link is the link's alone: holding it or double clicking it is not the bubble's.
  int menus = 0;
  int hearts = 0;
  context->actions.openMenu = [&menus](const ChatMessage&, std::optional<QPoint>) { ++menus; };
  context->actions.heart = [&hearts](const ChatMessage&) { ++hearts; };
  QStyleHints* hints = QGuiApplication::styleHints();
  const auto restore = qScopeGuard([hints, hold = hints->mousePressAndHoldInterval()] {
    hints->setMousePressAndHoldInterval(hold);
  });
  hints->setMousePressAndHoldInterval(50);
  QWidget host;
  ProviderScope::attach(&host, &container);
  auto* thread = new Thread(QString::fromStdString(chat), &host);
  thread->resize(420, 800);
  host.resize(420, 800);
  ChatMessages items;
  Subscription watching = messages->watch(chat, [&](ChatMessages now) {
    items = std::move(now);
    thread->set({.messages = items, .context = context, .active = true, .hasHistory = true});
  });
  host.show();

  // The synthesised voice is ready: the bubble shows it, with a link to the original.
  VoiceBubble* bubble = nullptr;
  QLabel* link = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        bubble = host.findChild<VoiceBubble*>();
        if (bubble == nullptr) return false;
        link = bubble->findChild<QLabel*>(QStringLiteral("voice-switch-") +
                                          QString::fromStdString(items.front().key));
        return link != nullptr && link->isVisible();
      },
      20000));
  const std::string key = items.front().key;
  const QLocale en("en");
  EXPECT_EQ(bubble->shown(), VoiceSource::translated);
  EXPECT_EQ(link->text(), t(en, "voice.listenOriginal"));
  auto* source =
      bubble->findChild<QLabel*>(QStringLiteral("voice-source-") + QString::fromStdString(key));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->text(), t(en, "legal.aiVoice.labelTranslated"));

  // Play: the speech is fetched into the voice cache and played; the explainer comes.
  auto* play = bubble->findChild<QAbstractButton*>(QStringLiteral("voice-play-") +
                                                   QString::fromStdString(key));
  ASSERT_NE(play, nullptr);
  QTest::mouseClick(play, Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return player->current() && player->current()->playing; }, 10000));
  EXPECT_EQ(player->current()->source, VoiceSource::translated);
  ASSERT_FALSE(out->ops.isEmpty());
  // In the private media cache's voice folder, named after the signed address.
  EXPECT_TRUE(out->ops.front().startsWith("open /")) << out->ops.front().toStdString();
  EXPECT_TRUE(out->ops.front().contains("/voice/")) << out->ops.front().toStdString();
  EXPECT_TRUE(out->ops.front().endsWith(".mp3")) << out->ops.front().toStdString();
  QWidget* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (dialog = host.findChild<QWidget*>("ai-voice-explainer")) != nullptr; }, 5000));
  EXPECT_TRUE(dialog->findChild<QWidget*>("ask-text") != nullptr);
  auto* text = dialog->findChild<QLabel*>("ask-text");
  EXPECT_EQ(text->text(), t(en, "legal.aiVoice.firstTime.text", {{"name", "Ben"}}));
  auto* ok = dialog->findChild<QAbstractButton*>("ai-voice-ok");
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  std::shared_ptr<SessionController> session = container.read(sessionProvider);
  EXPECT_TRUE(QTest::qWaitFor([&] { return session->me() && session->me()->seen.aiVoice; }, 5000));

  // The link switches to the original while playing: the recording plays from its address.
  out->ops.clear();
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return player->current() && player->current()->source == VoiceSource::original &&
               player->current()->playing;
      },
      10000));
  EXPECT_EQ(bubble->shown(), VoiceSource::original);
  EXPECT_EQ(player->chosenOf(key), VoiceSource::original);
  ASSERT_FALSE(out->ops.isEmpty());
  EXPECT_TRUE(out->ops.contains("pause"));
  EXPECT_TRUE(std::any_of(out->ops.begin(), out->ops.end(),
                          [](const QString& op) { return op.endsWith(".m4a"); }));
  EXPECT_EQ(link->text(), t(en, "voice.listenTranslated"));
  EXPECT_EQ(source->text(), t(en, "voice.sourceOriginal"));
  EXPECT_FALSE(QTest::qWaitFor([&] { return menus > 0; }, 300)) << "the link opened the menu";
  EXPECT_EQ(hearts, 0);

  // Back to the translated voice: it resumes, and the explainer does not come again.
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return player->current() && player->current()->source == VoiceSource::translated; },
      10000));
  test::flushEvents();
  EXPECT_EQ(host.findChild<QWidget*>("ai-voice-explainer"), nullptr);

  // The bars are a slider for assistive technology: a second on, a second back.
  player->pause();
  test::flushEvents();
  auto* bars =
      bubble->findChild<QWidget*>(QStringLiteral("voice-bars-") + QString::fromStdString(key));
  ASSERT_NE(bars, nullptr);
  QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(bars);
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->role(), QAccessible::Slider);
  EXPECT_EQ(slider->text(QAccessible::Name), t(en, "voice.position"));
  EXPECT_TRUE(slider->text(QAccessible::Value).contains(" / "));
  QAccessibleActionInterface* actions = slider->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));
  const std::int64_t at = player->positionOf(key, VoiceSource::translated);
  const std::int64_t length = bubble->duration().value_or(0);
  actions->doAction(QAccessibleActionInterface::increaseAction());
  test::flushEvents();
  EXPECT_EQ(player->positionOf(key, VoiceSource::translated), std::min(at + 1000, length));
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  test::flushEvents();
  EXPECT_EQ(player->positionOf(key, VoiceSource::translated),
            std::max<std::int64_t>(std::min(at + 1000, length) - 2000, 0));

  // The message leaves the thread: its playback stops.
  watching.cancel();
  delete thread;
  test::flushEvents();
}

}  // namespace
}  // namespace mirelvoss
