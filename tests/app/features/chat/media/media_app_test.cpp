// Media in the bubbles of the whole program, signed in to the local service: the other
// person's photo and GIF show over their BlurHash until their pictures come, the GIF then
// loops, and a photo of mine shows its upload ring until the upload is done.
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/sync/messages_repo.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/media/looping_gif.h"
#include "app/features/chat/media/media_parts.h"
#include "app/features/chat/media/still.h"
#include "app/features/chat/media/upload_ring.h"
#include "app/features/chat/viewer/media_viewer.h"
#include "localservice/db.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/uploads.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using localservice::Sample;

// The widget of that kind in the message's row, once there is one.
template <class T>
T* inRow(QWidget* page, const std::string& key) {
  T* found = nullptr;
  static_cast<void>(QTest::qWaitFor(
      [&] {
        for (MessageLine* row : page->findChildren<MessageLine*>()) {
          if (row->message().key == key) found = row->findChild<T*>();
        }
        return found != nullptr;
      },
      15000));
  return found;
}

// Only its BlurHash shows: no picture yet.
bool onlyBlur(const Still* still) {
  return still != nullptr && still->hasPlaceholder() && still->picture() == nullptr &&
         still->placeholderOpacity() == 1;
}

// Its picture is in, and the placeholder under it has faded out.
bool pictured(const Still* still) {
  return QTest::qWaitFor(
      [&] { return still->picture() != nullptr && still->placeholderOpacity() == 0; }, 15000);
}

TEST(MediaInTheApp, PicturesComeOverTheirBlurAndMyPhotoShowsItsRingUntilSent) {
  test::LocalService service(nullptr, {}, {.partSize = 64 * 1024});
  service.addAccount(test::kAna, "ana");
  localservice::NewAccount ben;
  ben.email = test::kBen;
  ben.username = "ben";
  ben.lang = "de";
  ben.scripted = true;
  const std::string benId = service.addAccount(ben);
  const std::string chat = service.openChat(test::kAna, test::kBen);

  // Ben's photo and GIF; their pictures come two seconds after they are asked for.
  QTemporaryDir samples;
  std::vector<std::string> keys;
  for (Sample sample : {Sample::jpeg, Sample::gif}) {
    const localservice::SampleInfo info = localservice::sampleInfo(sample);
    const std::optional<QString> path = localservice::writeSample(sample, samples.path());
    ASSERT_TRUE(path);
    const std::optional<std::string> media =
        service.service().uploads().adopt(benId, chat, info.kind, info.mime, info.fileName, *path);
    ASSERT_TRUE(media);
    // The placeholder Ben's program would have sent with the file.
    service.service()
        .db()
        .query("UPDATE uploads SET blurhash = ?1 WHERE id = ?2")
        .bind(1, std::string("LEHV6nWB2yk8pyo0adR*.7kCMdnj"))
        .bind(2, *media)
        .run();
    for (const char* variant : {"thumb", "file"}) {
      localservice::RouteFault slow;
      slow.path = "/m/" + *media + "/" + variant;
      slow.delayMs = 2000;
      slow.times = 1;
      service.service().routeFaults().set(slow);
    }
    keys.push_back(service.service().messages().post(benId, chat, "", media).value_or(""));
  }

  test::ChatApp app(service, test::kAna);
  ASSERT_TRUE(app.start(1000, 2000));
  QWidget* page = app.openChat(chat);
  ASSERT_NE(page, nullptr);

  PictureBody* photo = inRow<PictureBody>(page, keys[0]);
  ASSERT_NE(photo, nullptr);
  LoopingGif* gif = inRow<LoopingGif>(page, keys[1]);
  ASSERT_NE(gif, nullptr);
  EXPECT_TRUE(onlyBlur(photo->still()));
  EXPECT_TRUE(onlyBlur(gif->poster()));
  EXPECT_TRUE(pictured(photo->still()));
  EXPECT_TRUE(pictured(gif->poster()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return gif->playing(); }, 20000));

  // My photo: its first part is cut off once, so the upload takes a second try.
  localservice::UploadFault cut;
  cut.part = 1;
  cut.drop = true;
  service.service().uploads().addFault(cut);
  const std::optional<QString> mine = localservice::writeSample(Sample::jpeg, samples.path());
  ASSERT_TRUE(mine);
  std::shared_ptr<MessagesRepo> messages = app.container().read(messagesRepoProvider);
  const std::string key = test::await(
      messages->sendMedia(chat, MediaDraft{.path = *mine, .kind = "photo", .mime = "image/jpeg"}));
  UploadRing* ring = inRow<UploadRing>(page, key);
  ASSERT_NE(ring, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ring->isVisible(); }, 10000));
  // Done: the message is the service's, and the ring is gone.
  QPointer<UploadRing> shown = ring;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<UploadView> view = messages->upload(key);
        return (!view || view->state == UploadState::done) && (!shown || !shown->isVisible());
      },
      20000));
  MessageLine* row = nullptr;
  for (MessageLine* line : page->findChildren<MessageLine*>()) {
    if (line->message().key == key) row = line;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !row->message().pending; }, 10000));
  ASSERT_TRUE(row->message().message.media.has_value());
  EXPECT_EQ(service.service().uploads().chatOf(row->message().message.media->id), chat);
  // Nor does a ring come back with the row the stored message is drawn in.
  test::flushEvents();
  for (UploadRing* left : row->findChildren<UploadRing*>()) EXPECT_FALSE(left->isVisible());
}

// A tap in the middle of the other person's photo, or on the play badge of their video, opens
// the viewer: there is no upload of mine to cancel.
TEST(MediaInTheApp, ATapOnTheOtherPersonsPhotoOrVideoOpensIt) {
  test::LocalService service;
  service.addAccount(test::kAna, "ana");
  const std::string benId = service.addAccount(test::kBen, "ben");
  const std::string chat = service.openChat(test::kAna, test::kBen);
  QTemporaryDir samples;
  std::vector<std::string> keys;
  for (Sample sample : {Sample::jpeg, Sample::mp4}) {
    const localservice::SampleInfo info = localservice::sampleInfo(sample);
    const std::optional<QString> path = localservice::writeSample(sample, samples.path());
    ASSERT_TRUE(path);
    const std::optional<std::string> media =
        service.service().uploads().adopt(benId, chat, info.kind, info.mime, info.fileName, *path);
    ASSERT_TRUE(media);
    keys.push_back(service.service().messages().post(benId, chat, "", media).value_or(""));
  }
  test::ChatApp app(service, test::kAna);
  ASSERT_TRUE(app.start(1000, 2000));
  QWidget* page = app.openChat(chat);
  ASSERT_NE(page, nullptr);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    PictureBody* body = inRow<PictureBody>(page, key);
    ASSERT_NE(body, nullptr);
    // Ready to be opened: the photo's picture, the video's play badge.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return body->playBadge() || body->still()->picture() != nullptr; }, 15000));
    for (UploadRing* ring : body->findChildren<UploadRing*>()) EXPECT_FALSE(ring->isVisible());
    QTest::mouseClick(body, Qt::LeftButton, {}, body->rect().center());
    QPointer<MediaViewer> viewer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (viewer = app.root().findChild<MediaViewer*>()) != nullptr; }, 10000));
    test::flushEvents();
    EXPECT_EQ(app.root().findChild<QWidget*>(QStringLiteral("ask")), nullptr);
    viewer->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
  }
}

}  // namespace
}  // namespace mirelvoss
