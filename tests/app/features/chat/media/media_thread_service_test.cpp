// A chat's thread with the other person's media, end to end against the local service: the
// photo's picture loads, the video shows its play badge, the GIF loops through the video
// proxy, the file, the ready sticker and the view-once box are drawn, all through the
// application's own providers; a change to a message (a reaction) leaves its media as it is.
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/bubble/reactions.h"
#include "app/features/chat/media/looping_gif.h"
#include "app/features/chat/media/media_parts.h"
#include "app/features/chat/media/secret_box.h"
#include "app/features/chat/media/still.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/common/in_view.h"
#include "base/provider_scope.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/service.h"
#include "localservice/uploads.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using localservice::Sample;

// Ana's thread with Ben over the local service, through the application's own providers.
class MediaThreadService : public ::testing::Test {
 protected:
  MediaThreadService() {
    Fonts::load();
    setAppTexts(Texts::load());
    service.addAccount(test::kAna, "ana", "en");
    localservice::NewAccount ben;
    ben.email = test::kBen;
    ben.username = "ben";
    ben.lang = "de";
    benId = service.addAccount(ben);
    chat = service.openChat(test::kAna, test::kBen);
  }
  ~MediaThreadService() override {
    watching.cancel();
    delete thread;
    test::flushEvents();
  }

  // Ben's message with that sample; its id.
  std::string benPosts(Sample sample, bool once = false) {
    const localservice::SampleInfo info = localservice::sampleInfo(sample);
    const std::optional<QString> path = localservice::writeSample(sample, samples.path());
    EXPECT_TRUE(path);
    const std::optional<std::string> media = service.service().uploads().adopt(
        benId, chat, info.kind, info.mime, info.fileName, path.value_or(QString()));
    EXPECT_TRUE(media);
    return service.service()
        .messages()
        .post(benId, chat, "", media, once ? std::optional<json::Json>("once") : std::nullopt)
        .value_or(std::string());
  }

  // The thread of the chat, fed like the chat page feeds it: a new context with every change.
  void showThread(std::size_t count) {
    lifecycle.now = Lifecycle::resumed;
    test::signedInTo(container, service, test::kAna,
                     std::make_shared<Activity>(std::nullopt, lifecycle), cache.path());
    container.overrideWithValue(windowVisibilityProvider, &visible);
    keepMessages = container.listen(messagesRepoProvider);
    keepAddresses = container.listen(mediaAddressesProvider);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container.read(messagesRepoProvider) != nullptr; }, 10000));
    std::shared_ptr<MessagesRepo> messages = container.read(messagesRepoProvider);
    ProviderScope::attach(&host, &container);
    thread = new Thread(QString::fromStdString(chat), &host);
    thread->resize(420, 2400);  // tall enough to hold every row
    host.resize(420, 2400);
    watching = messages->watch(chat, [&](ChatMessages now) {
      items = std::move(now);
      auto context = std::make_shared<BubbleContext>();
      context->myId = service.accountId(test::kAna);
      context->name = "Ben";
      thread->set({.messages = items, .context = context, .active = true, .hasHistory = true});
    });
    host.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() >= count; }, 10000));
  }

  test::LocalService service;
  std::string benId;
  std::string chat;
  QTemporaryDir samples;
  QTemporaryDir cache;
  test::ScriptedSignals lifecycle;
  ProviderContainer container;
  BoolNotifier visible{true};
  Subscription keepMessages;
  Subscription keepAddresses;
  QWidget host;
  Thread* thread = nullptr;
  ChatMessages items;
  Subscription watching;
};

TEST_F(MediaThreadService, TheOtherPersonsMediaShowsInTheThread) {
  for (Sample sample : {Sample::jpeg, Sample::mp4, Sample::gif, Sample::pdf}) benPosts(sample);
  benPosts(Sample::jpeg, /*once=*/true);
  service.service().messages().postSticker(benId, chat, "wave");
  showThread(6);

  const auto pictures = [&] { return host.findChildren<PictureBody*>(); };
  // The photo's thumbnail is in, and the video can be played.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        bool photo = false, video = false;
        for (PictureBody* p : pictures()) {
          photo = photo || p->still()->picture() != nullptr;
          video = video || p->playBadge();
        }
        return photo && video;
      },
      15000));
  auto* gif = host.findChild<LoopingGif*>();
  ASSERT_NE(gif, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return gif->playing(); }, 20000));
  auto* file = host.findChild<FileBox*>();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->name()->text().contains("pdf"));
  auto* sticker = host.findChild<StickerBody*>();
  ASSERT_NE(sticker, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return sticker->still()->picture() != nullptr; }, 10000));
  auto* once = host.findChild<SecretBox*>();
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(once->hint(), t(QLocale("en"), "secret.tapToOpen"));
}

TEST_F(MediaThreadService, APlayingGifPlaysOnThroughAReactionAndANewContext) {
  const std::string gifId = benPosts(Sample::gif);
  const std::string photoId = benPosts(Sample::jpeg);
  showThread(2);
  MessageLine* gifRow = thread->row(gifId);
  MessageLine* photoRow = thread->row(photoId);
  ASSERT_NE(gifRow, nullptr);
  ASSERT_NE(photoRow, nullptr);
  QPointer<LoopingGif> gif = gifRow->findChild<LoopingGif*>();
  QPointer<PictureBody> photo = photoRow->findChild<PictureBody*>();
  ASSERT_TRUE(gif && photo);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gif->playing(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return photo->still()->picture() != nullptr; }, 15000));
  const VideoPlayer* player = gif->player();
  QPointer<QWidget> bubble = gifRow->gestureArea();

  // Ana reacts to both; every change comes with a new context, as on the chat page.
  const std::string anaId = service.accountId(test::kAna);
  for (const std::string& id : {gifId, photoId}) {
    service.service().messages().react(localservice::Actor{anaId},
                                       ClientMessageReact{.id = id, .emoji = "\u2764\ufe0f"});
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return gifRow->message().message.reaction.mine && photoRow->message().message.reaction.mine;
      },
      10000));
  test::flushEvents();
  // The same bubble, body and player, still playing; the photo keeps its picture.
  EXPECT_EQ(gifRow->gestureArea(), bubble.data());
  EXPECT_EQ(gifRow->findChild<LoopingGif*>(), gif.data());
  ASSERT_TRUE(gif);
  EXPECT_TRUE(gif->playing());
  EXPECT_EQ(gif->player(), player);
  EXPECT_EQ(photoRow->findChild<PictureBody*>(), photo.data());
  EXPECT_NE(photo->still()->picture(), nullptr);
  // The reaction shows.
  auto* reactions = gifRow->findChild<BubbleReactions*>();
  ASSERT_NE(reactions, nullptr);
  EXPECT_TRUE(reactions->isVisible());
}

}  // namespace
}  // namespace mirelvoss
