// The media viewer and saving in the whole program against the local service: a photo opens
// over the window, zooms with Ctrl and the wheel and by double click, and is saved under its
// generated name; a file's dangerous name is cleaned before the dialog; a download that meets
// a 404 renews the address and says the save failed; a message deleted meanwhile closes its
// viewer; a video plays with its controls.
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/media/media_addresses.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/media/save_media.h"
#include "app/features/chat/media/still.h"
#include "app/features/chat/viewer/kept_video.h"
#include "app/features/chat/viewer/media_viewer.h"
#include "app/features/chat/viewer/viewer_parts.h"
#include "app/features/chat/viewer/viewer_stage.h"
#include "app/platform/media_saver.h"
#include "app/platform/platform_providers.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/service.h"
#include "localservice/uploads.h"
#include "tests/app/features/chat/viewer/viewer_rig.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"

namespace mirelvoss {
namespace {

using localservice::Sample;

// Each test runs the app as one account of a local service against media the other account posted.
// post() puts a sample file into their shared chat, start() brings the app up on that chat, and
// itemOf() waits until the message's media has an address. Tests then call the openMedia action of
// the screen's bubble context and watch the viewer, the toast or the saved file. The save dialog
// is replaced by a callback that notes the name offered in suggested_ and answers with a fixed
// path under saved_.
class MediaViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    service_.addAccount(test::kAna, "ana", "en");
    service_.addAccount(test::kBen, "ben", "en");
    // Both accounts have to exist by now, since the chat is opened between them; post() later uses
    // chat_ and benId_ to send as the other side.
    chat_ = service_.openChat(test::kAna, test::kBen);
    benId_ = service_.accountId(test::kBen);
  }

  // Writes the sample into samples_, has the service adopt it as Ben's upload under the given
  // name, and posts a message carrying it. The name goes in unchanged, so a test can pass a blank
  // or hostile one. Returns the message id that itemOf() looks for.
  std::string post(Sample sample, const std::string& name, const std::string& body = "") {
    const localservice::SampleInfo info = localservice::sampleInfo(sample);
    const std::optional<QString> path = localservice::writeSample(sample, samples_.path());
    const std::optional<std::string> media =
        service_.service().uploads().adopt(benId_, chat_, info.kind, info.mime, name, *path);
    return service_.service().messages().post(benId_, chat_, body, media).value();
  }

  // Gives nullptr when the app does not start or the opened page is not a ChatScreen, so callers
  // assert on the result before using it. The saver override is set as a beforeStart hook, ahead
  // of app_.start().
  ChatScreen* start() {
    app_.beforeStart = [this](ProviderContainer& c) {
      c.overrideWithValue(mediaSaverProvider, static_cast<MediaSaver*>(&saver_));
    };
    if (!app_.start()) return nullptr;
    return qobject_cast<ChatScreen*>(app_.openChat(chat_));
  }

  // The page's item of the message once its media has an address.
  std::optional<ChatMessage> itemOf(ChatScreen* screen, const std::string& id) {
    // Stays empty if the wait runs out. That is why the result of qWaitFor is dropped: callers
    // assert on the optional instead.
    std::optional<ChatMessage> found;
    (void)QTest::qWaitFor(
        [&] {
          // Read again on every poll, because the registry may still be null on the early ones.
          auto registry = app_.container().read(mediaAddressesProvider);
          for (const ChatMessage& item : screen->messages()) {
            if (item.message.id == id && item.message.media && registry &&
                registry->of(item.message.media->id)) {
              found = item;
            }
          }
          return found.has_value();
        },
        10000);
    return found;
  }

  test::LocalService service_;
  std::string chat_;
  std::string benId_;
  QTemporaryDir samples_;
  QTemporaryDir saved_;
  QString suggested_;
  // The second callback plays the user in the dialog: whatever name is offered, the file goes to
  // saved.bin. A test therefore checks the name through suggested_ and the content through that
  // path.
  DesktopMediaSaver saver_{[] { return QStringLiteral("http://127.0.0.1/"); },
                           [this](QString name) -> QCoro::Task<std::optional<QString>> {
                             suggested_ = name;
                             co_return saved_.filePath(QStringLiteral("saved.bin"));
                           }};
  // Declared last and so destroyed first: the app holds a raw pointer to saver_ and was built on
  // service_, and both must outlive it.
  test::ChatApp app_{service_, test::kAna};
};

TEST_F(MediaViewerTest, APhotoZoomsAndIsSavedUnderItsGeneratedName) {
  // The blank name leaves nothing usable to save under, which brings out the generated one.
  const std::string id = post(Sample::jpeg, "  ", "a caption");
  ChatScreen* screen = start();
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);

  screen->bubbleContext()->actions.openMedia(*item);
  // A QPointer turns null when the viewer is deleted, so the end of the test can wait for that
  // without touching a dead object.
  QPointer<MediaViewer> viewer = app_.root().findChild<MediaViewer*>();
  ASSERT_NE(viewer, nullptr);
  // The stage's size matters as much as the picture: the wheel and click positions below are
  // computed from it.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* photo = viewer->findChild<Still*>("viewer-photo");
        return photo && photo->picture() != nullptr && viewer->photoStage()->width() > 0;
      },
      10000));
  EXPECT_EQ(viewer->findChild<QLabel*>("viewer-caption")->text(), "a caption");
  ViewerStage* stage = viewer->photoStage();
  const QPointF middle(stage->width() / 2.0, stage->height() / 2.0);
  // 120 is one notch of a common mouse wheel. Without Ctrl the scale must stay at 1.
  QWheelEvent plain(middle, stage->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(stage, &plain);
  EXPECT_DOUBLE_EQ(stage->motion().scale(), 1.0);
  QWheelEvent zoomIn(middle, stage->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(stage, &zoomIn);
  // One notch up with Ctrl multiplies the scale by e, so it goes from 1 to about 2.718.
  EXPECT_NEAR(stage->motion().scale(), std::exp(1.0), 1e-6);
  QTest::qWait(0);
  test::saveShot(app_.root(), test::kScreens, QStringLiteral("viewer-photo-zoomed"));
  // The photo is zoomed at this point, so the double click takes it back to 1 rather than in.
  QTest::mouseDClick(stage, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  EXPECT_DOUBLE_EQ(stage->motion().scale(), 1.0);

  auto* save = viewer->findChild<QAbstractButton*>("viewer-save");
  ASSERT_TRUE(save && save->isVisible());
  EXPECT_EQ(save->text(), t(test::english(), "native.media.saveToComputer"));
  save->click();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return app_.toast() == t(test::english(), "toast.saved"); }, 10000));
  // The first eight characters of the media id with the extension of the type: an id starting
  // 0123456789 gives mirelvoss-01234567.jpg.
  EXPECT_EQ(suggested_,
            "mirelvoss-" + QString::fromStdString(item->message.media->id).left(8) + ".jpg");
  QFile file(saved_.filePath("saved.bin"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // FF D8 opens every JPEG file, so this shows that image data was written and not an error body.
  EXPECT_TRUE(file.readAll().startsWith("\xFF\xD8"));

  // Closing has two stages: closing() is true at once, while the object itself goes away a little
  // later.
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(viewer->closing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
}

TEST_F(MediaViewerTest, AFilesNameIsCleanedAndA404RenewsTheAddress) {
  // The name holds path separators and U+202E, which makes the text after it display right to
  // left: the user would see invoiceexe.pdf for what is an .exe.
  const std::string id = post(Sample::pdf, "..\\..\\invoice\u202Efdp.exe");
  ChatScreen* screen = start();
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  auto registry = app_.container().read(mediaAddressesProvider);
  const std::string mediaId = item->message.media->id;
  // A copy, taken before the failure, to compare with the renewed address at the end.
  const MediaAddress before = *registry->of(mediaId);
  ASSERT_TRUE(before.downloadUrl);

  // Only the path of the address is given, without host or query. The failure has to be in place
  // before openMedia, which starts the download.
  service_.failRoute(QUrl(QString::fromStdString(*before.downloadUrl)).path().toStdString(), 404,
                     "not_found");
  screen->bubbleContext()->actions.openMedia(*item);  // a file's tap saves it
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return app_.toast() == t(test::english(), "native.media.saveFailed"); }, 10000));
  // Each backslash became an underscore, the two leading dots and the U+202E are gone, and the
  // true ending .exe is now in plain sight.
  EXPECT_EQ(suggested_, "_.._invoicefdp.exe");
  EXPECT_FALSE(QFile::exists(saved_.filePath("saved.bin")));
  // The address was reported and signed anew.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return registry->of(mediaId) && registry->of(mediaId)->downloadUrl != before.downloadUrl;
      },
      10000));
}

TEST_F(MediaViewerTest, AMessageDeletedByTheOtherSideClosesItsViewer) {
  const std::string id = post(Sample::jpeg, "photo.jpg");
  ChatScreen* screen = start();
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<MediaViewer> viewer = app_.root().findChild<MediaViewer*>();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->kind(), "photo");

  ClientMessageDelete remove;
  remove.id = id;
  remove.scope = {"both"};
  // Ben removes his own message for both sides directly at the service, so the app learns of it
  // only from there.
  service_.service().messages().remove(localservice::Actor{benId_, nullptr}, remove);
  // The viewer may be closing or already deleted when the poll looks; isNull() comes first so that
  // a deleted one is not dereferenced.
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull() || viewer->closing(); }, 10000));
}

TEST_F(MediaViewerTest, AVideoPlaysWithItsControls) {
  const std::string id = post(Sample::mp4, "clip.mp4");
  ChatScreen* screen = start();
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<MediaViewer> viewer = app_.root().findChild<MediaViewer*>();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->video() != nullptr; }, 5000));
  KeptVideo* video = viewer->video();
  // The player can be missing at first, so it is checked on each poll before its value is read.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return video->player() && video->player()->value().initialized; }, 20000));
  EXPECT_FALSE(video->stopped());
  // A frame to show, for the screenshot only.
  auto* surface = video->findChild<VideoSurface*>("viewer-video");
  (void)QTest::qWaitFor([&] { return surface->showing(); }, 5000);
  test::flushEvents();
  test::saveShot(app_.root(), test::kScreens, QStringLiteral("viewer-video"));
  auto* mute = video->findChild<QToolButton*>("viewer-mute");
  ASSERT_NE(mute, nullptr);
  // The tooltip names what a click will do, not the present state: mute while there is sound,
  // unmute once it is off.
  EXPECT_EQ(mute->toolTip(), t(test::english(), "native.media.mute"));
  mute->click();
  EXPECT_TRUE(video->muted());
  EXPECT_EQ(mute->toolTip(), t(test::english(), "native.media.unmute"));
  viewer->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
}

TEST_F(MediaViewerTest, AVideoKnownAsUnplayableSaysSoAtOnce) {
  const std::string id = post(Sample::mp4, "clip.mp4");
  ChatScreen* screen = start();
  ASSERT_NE(screen, nullptr);
  std::optional<ChatMessage> item = itemOf(screen, id);
  ASSERT_TRUE(item);
  // Marked before the viewer opens, so that its video finds the mark from the start.
  app_.container().read(mediaAddressesProvider)->unplayable(item->message.media->id);
  screen->bubbleContext()->actions.openMedia(*item);
  QPointer<MediaViewer> viewer = app_.root().findChild<MediaViewer*>();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->video() != nullptr; }, 5000));
  test::flushEvents();
  EXPECT_EQ(viewer->video()->stopped(), KeptVideo::Stopped::unplayable);
  EXPECT_EQ(viewer->video()->player(), nullptr);  // the player is never tried
  EXPECT_EQ(viewer->video()->findChild<QLabel*>("viewer-video-note")->text(),
            t(test::english(), "native.media.unplayable"));
  viewer->close();
}

}  // namespace
}  // namespace mirelvoss
