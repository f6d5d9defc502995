// A chat's thread with the other person's media, end to end against the local service: the
// photo's picture loads, the video shows its play badge, the GIF loops through the video
// proxy, the file, the ready sticker and the view-once box are drawn, all through the
// application's own providers.
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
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

TEST(MediaThreadService, TheOtherPersonsMediaShowsInTheThread) {
  Fonts::load();
  setAppTexts(Texts::load());
  test::LocalService service;
  service.addAccount(test::kAna, "ana", "en");
  localservice::NewAccount ben;
  ben.email = test::kBen;
  ben.username = "ben";
  ben.lang = "de";
  service.addAccount(ben);
  const std::string chat = service.openChat(test::kAna, test::kBen);
  const std::string benId = service.accountId(test::kBen);
  QTemporaryDir samples;
  for (const auto& [sample, once] : {std::pair{Sample::jpeg, false},
                                     {Sample::mp4, false},
                                     {Sample::gif, false},
                                     {Sample::pdf, false},
                                     {Sample::jpeg, true}}) {
    const localservice::SampleInfo info = localservice::sampleInfo(sample);
    const std::optional<QString> path = localservice::writeSample(sample, samples.path());
    ASSERT_TRUE(path);
    const std::optional<std::string> media =
        service.service().uploads().adopt(benId, chat, info.kind, info.mime, info.fileName, *path);
    ASSERT_TRUE(media);
    service.service().messages().post(benId, chat, "", media,
                                      once ? std::optional<json::Json>("once") : std::nullopt);
  }
  service.service().messages().postSticker(benId, chat, "wave");

  test::ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  QTemporaryDir cache;
  ProviderContainer container;
  test::signedInTo(container, service, test::kAna,
                   std::make_shared<Activity>(std::nullopt, lifecycle), cache.path());
  BoolNotifier visible(true);
  container.overrideWithValue(windowVisibilityProvider, &visible);
  Subscription keepMessages = container.listen(messagesRepoProvider);
  Subscription keepAddresses = container.listen(mediaAddressesProvider);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return container.read(messagesRepoProvider) != nullptr; }, 10000));
  std::shared_ptr<MessagesRepo> messages = container.read(messagesRepoProvider);

  auto context = std::make_shared<BubbleContext>();
  context->myId = service.accountId(test::kAna);
  context->name = "Ben";
  QWidget host;
  ProviderScope::attach(&host, &container);
  auto* thread = new Thread(QString::fromStdString(chat), &host);
  thread->resize(420, 2400);  // tall enough to hold every row
  host.resize(420, 2400);
  std::vector<ChatMessage> items;
  Subscription watching = messages->watch(chat, [&](std::vector<ChatMessage> now) {
    items = std::move(now);
    thread->set({.messages = items, .context = context, .active = true, .hasHistory = true});
  });
  host.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() >= 6; }, 10000));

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

  watching.cancel();
  delete thread;
  test::flushEvents();
}

}  // namespace
}  // namespace mirelvoss
