// The whole program as a new user tries it against the demo data, with the real players on a
// real display: every chat opens and scrolls through, and everything the demo peer sends plays
// (the GIF loops in the thread, the video plays in the viewer, the voice message plays again
// and again in both its voices), and the program is still there at the end. What plays is
// measured as heard on the test sound server (PULSE_SERVER), at a speaker of the test's own.
#include <QAbstractButton>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/media/looping_gif.h"
#include "app/features/chat/media/media_parts.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/chat/viewer/kept_video.h"
#include "app/features/chat/viewer/media_viewer.h"
#include "app/features/chat/voice/voice_bubble.h"
#include "app/features/chat/voice/voice_providers.h"
#include "app/features/chats/chat_list.h"
#include "localservice/demo.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

constexpr int kWaitMs = 20'000;
// The demo's clips and voices are tones of this frequency.
constexpr double kToneHz = 440;
// A play is heard whole when its sound lasts this much of the file's.
constexpr double kWhole = 0.9;

// The chat rows of the list, from the top.
std::vector<ChatListRow*> chatRows(QWidget& root) {
  std::vector<ChatListRow*> rows;
  for (ChatListRow* row : root.findChildren<ChatListRow*>()) {
    if (row->isVisible()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](ChatListRow* a, ChatListRow* b) {
    return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
  });
  return rows;
}

// Pages from the newest message to the oldest and back, letting each screenful be drawn.
void scrollThrough(Thread* thread) {
  QScrollBar* bar = thread->view()->verticalScrollBar();
  const int step = std::max(1, bar->pageStep() / 2);
  for (int at = bar->maximum(); at > bar->minimum(); at -= step) {
    bar->setValue(at);
    test::flushEvents();
  }
  bar->setValue(bar->minimum());
  test::flushEvents();
  for (int at = bar->minimum(); at < bar->maximum(); at += step) {
    bar->setValue(at);
    test::flushEvents();
  }
  bar->setValue(bar->maximum());
  test::flushEvents();
}

// The first message of that kind from the other person.
std::optional<ChatMessage> theirs(ChatScreen* screen, const std::string& kind) {
  const std::string me = screen->bubbleContext()->myId;
  for (const ChatMessage& item : screen->messages()) {
    if (item.message.kind == kind && item.message.senderId != me) return item;
  }
  return std::nullopt;
}

// Scrolls the message into view: the widget of that kind in its row.
template <class T>
T* inRow(ChatScreen* screen, const std::string& key) {
  if (!test::await(screen->thread()->show(key), kWaitMs)) return nullptr;
  T* found = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        MessageLine* row = screen->thread()->row(key);
        found = row != nullptr ? row->findChild<T*>() : nullptr;
        return found != nullptr;
      },
      kWaitMs);
  return found;
}

// The GIF plays in the thread and comes round to its start again.
void gifLoops(ChatScreen* screen, const std::string& key) {
  QPointer<LoopingGif> alive(inRow<LoopingGif>(screen, key));
  ASSERT_TRUE(alive);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive && alive->playing(); }, kWaitMs));
  std::int64_t furthest = 0;
  const bool cameRound = QTest::qWaitFor(
      [&] {
        if (!alive || !alive->player()) return false;
        const std::int64_t at = alive->player()->value().positionMs;
        if (at < furthest) return true;
        furthest = at;
        return false;
      },
      kWaitMs);
  ASSERT_TRUE(alive);
  EXPECT_TRUE(cameRound) << "furthest " << furthest;
  EXPECT_FALSE(alive->gaveUp());
  EXPECT_TRUE(alive->findChild<QWidget*>(QStringLiteral("gif-video"))->isVisible());
}

// A tap on the video opens the viewer, which plays it with all its sound; Escape closes it.
void videoPlaysInTheViewer(test::ChatApp& app, ChatScreen* screen, const std::string& key,
                           test::Heard* speaker) {
  PictureBody* video = inRow<PictureBody>(screen, key);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->playBadge(); }, kWaitMs));
  const std::size_t from = speaker ? speaker->settle() : 0;
  QTest::mouseClick(video, Qt::LeftButton, {}, video->rect().center());
  QPointer<MediaViewer> viewer;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (viewer = app.root().findChild<MediaViewer*>()) && viewer->video(); }, kWaitMs));
  test::flushEvents();
  EXPECT_EQ(app.root().findChild<QWidget*>(QStringLiteral("ask")), nullptr);
  KeptVideo* kept = viewer->video();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return kept->player() && kept->player()->value().playing &&
               kept->player()->value().positionMs > 0;
      },
      kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !kept->player()->value().playing; }, kWaitMs));
  EXPECT_FALSE(kept->stopped());
  if (speaker) {
    speaker->settle();
    const double heard = speaker->secondsOf(kToneHz, from);
    std::printf("[heard] demo video in the viewer: %.2f s of 1.00 s\n", heard);
    EXPECT_GE(heard, 0.9);
  }
  QTest::keyClick(viewer, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, kWaitMs));
}

// One press of the voice message's play button: it plays to its end in that voice, heard
// whole.
void voicePlaysToItsEnd(QAbstractButton* play, VoicePlayer& player, const std::string& key,
                        VoiceSource source, test::Heard* speaker) {
  const std::size_t from = speaker ? speaker->settle() : 0;
  QTest::mouseClick(play, Qt::LeftButton);
  std::optional<std::int64_t> duration;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<Playback> now = player.playbackOf(key);
        if (now && now->durationMs) duration = now->durationMs;
        return now && now->playing && now->source == source && now->positionMs > 0;
      },
      kWaitMs))
      << (player.playbackOf(key) ? player.playbackOf(key)->toString().toStdString() : "none");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<Playback> now = player.playbackOf(key);
        if (now && now->durationMs) duration = now->durationMs;
        return !now;
      },
      kWaitMs));
  if (!speaker) return;
  ASSERT_TRUE(duration);
  speaker->settle();
  const double heard = speaker->secondsOf(kToneHz, from);
  const double inFile = double(*duration) / 1000;
  std::printf("[heard] demo voice, %s: %.2f s of %.2f s\n",
              voiceSourceName(source).toStdString().c_str(), heard, inFile);
  EXPECT_GE(heard, kWhole * inFile);
}

void voicePlaysAgainAndAgain(test::ChatApp& app, ChatScreen* screen, const std::string& key,
                             test::Heard* speaker) {
  VoiceBubble* bubble = inRow<VoiceBubble>(screen, key);
  ASSERT_NE(bubble, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->shown() == VoiceSource::translated; }, kWaitMs));
  const QString k = QString::fromStdString(key);
  auto* play = bubble->findChild<QAbstractButton*>(QStringLiteral("voice-play-") + k);
  auto* other = bubble->findChild<QWidget*>(QStringLiteral("voice-switch-") + k);
  ASSERT_NE(play, nullptr);
  ASSERT_NE(other, nullptr);
  std::shared_ptr<VoicePlayer> player = app.container().read(voicePlayerProvider);
  ASSERT_NE(player, nullptr);

  // The synthesised voice first: its explainer comes with the first play.
  QTest::mouseClick(play, Qt::LeftButton);
  QWidget* explainer = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (explainer = app.root().findChild<QWidget*>("ai-voice-explainer")); }, kWaitMs));
  auto* ok = explainer->findChild<QAbstractButton*>("ai-voice-ok");
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playbackOf(key); }, kWaitMs));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    voicePlaysToItsEnd(play, *player, key, VoiceSource::translated, speaker);
  }
  // The recording itself, three times.
  QTest::mouseClick(other, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->shown() == VoiceSource::original; }, kWaitMs));
  (void)QTest::qWaitFor([&] { return !player->playbackOf(key); }, kWaitMs);
  if (player->playbackOf(key)) player->pause();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    voicePlaysToItsEnd(play, *player, key, VoiceSource::original, speaker);
  }
}

TEST(DemoTour, EveryChatOpensScrollsAndPlaysWhatThePeerSent) {
  Fonts::load();
  setAppTexts(Texts::load());
  // The voice and the video play into a speaker of the test's own, kept at the server's
  // default latency.
  std::optional<test::OwnDefaultDevices> own;
  std::optional<test::Heard> speaker;
  if (test::soundServerAnswers()) {
    own.emplace("demo");
    ASSERT_TRUE(own->loaded());
    speaker.emplace(own->speaker);
  } else {
    std::fprintf(stderr, "test: no sound server; what plays is not measured\n");
  }
  test::LocalService service;
  localservice::seedDemo(service.service());
  test::ChatApp app(service, localservice::kDemoEmail);
  ASSERT_TRUE(app.start(1280, 800));
  ASSERT_TRUE(QTest::qWaitFor([&] { return chatRows(app.root()).size() == 2; }, kWaitMs));

  int withMedia = 0;
  const std::size_t chats = chatRows(app.root()).size();
  for (std::size_t i = 0; i < chats; ++i) {
    SCOPED_TRACE(i);
    ChatListRow* row = chatRows(app.root()).at(i);
    const QString chatId = row->objectName().mid(QStringLiteral("chat-row-").size());
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ChatScreen* screen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          screen = qobject_cast<ChatScreen*>(test::shown(&app.root(), "chat-screen"));
          return screen != nullptr && screen->chatId() == chatId && !screen->messages().empty();
        },
        kWaitMs));
    test::flushEvents();
    scrollThrough(screen->thread());

    const std::optional<ChatMessage> gif = theirs(screen, "gif");
    if (!gif) continue;
    ++withMedia;
    const std::optional<ChatMessage> video = theirs(screen, "video");
    const std::optional<ChatMessage> voice = theirs(screen, "voice");
    ASSERT_TRUE(video && voice);
    gifLoops(screen, gif->key);
    videoPlaysInTheViewer(app, screen, video->key, speaker ? &*speaker : nullptr);
    voicePlaysAgainAndAgain(app, screen, voice->key, speaker ? &*speaker : nullptr);
    scrollThrough(screen->thread());
    // Still looping after all that.
    LoopingGif* again = inRow<LoopingGif>(screen, gif->key);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return again->playing(); }, kWaitMs));
  }
  EXPECT_EQ(withMedia, 1);
  EXPECT_TRUE(app.root().isVisible());
}

}  // namespace
}  // namespace mirelvoss
