// The whole program as a new user tries it against the demo data, with the real players on a
// real display: every chat opens and scrolls through, and everything the demo peer sends plays
// (the GIF loops in the thread, the video plays in the viewer, the voice message plays again
// and again in both its voices), and the program is still there at the end.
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

namespace mirelvoss {
namespace {

constexpr int kWaitMs = 20'000;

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

// A tap on the video opens the viewer, which plays it; Escape closes it.
void videoPlaysInTheViewer(test::ChatApp& app, ChatScreen* screen, const std::string& key) {
  PictureBody* video = inRow<PictureBody>(screen, key);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->playBadge(); }, kWaitMs));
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
  EXPECT_FALSE(kept->stopped());
  QTest::keyClick(viewer, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, kWaitMs));
}

// One press of the voice message's play button: it plays to its end in that voice.
void voicePlaysToItsEnd(QAbstractButton* play, VoicePlayer& player, const std::string& key,
                        VoiceSource source) {
  QTest::mouseClick(play, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<Playback> now = player.playbackOf(key);
        return now && now->playing && now->source == source && now->positionMs > 0;
      },
      kWaitMs))
      << (player.playbackOf(key) ? player.playbackOf(key)->toString().toStdString() : "none");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player.playbackOf(key); }, kWaitMs));
}

void voicePlaysAgainAndAgain(test::ChatApp& app, ChatScreen* screen, const std::string& key) {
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
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    voicePlaysToItsEnd(play, *player, key, VoiceSource::translated);
  }
  // The recording itself, twice.
  QTest::mouseClick(other, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->shown() == VoiceSource::original; }, kWaitMs));
  (void)QTest::qWaitFor([&] { return !player->playbackOf(key); }, kWaitMs);
  if (player->playbackOf(key)) player->pause();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    voicePlaysToItsEnd(play, *player, key, VoiceSource::original);
  }
}

TEST(DemoTour, EveryChatOpensScrollsAndPlaysWhatThePeerSent) {
  Fonts::load();
  setAppTexts(Texts::load());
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
    videoPlaysInTheViewer(app, screen, video->key);
    voicePlaysAgainAndAgain(app, screen, voice->key);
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
