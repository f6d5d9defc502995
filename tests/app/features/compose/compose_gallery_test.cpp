// Renders the attach sheet and the send screen of each kind (photo, GIF, video, file) over the
// signed-in program, in English and Arabic, to PNG files for a look (under the temporary
// folder, "mirelvoss-screens"). It checks only that they render.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/compose/send_preview.h"
#include "app/features/compose/send_screen.h"
#include "localservice/media_samples.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

// Walks one running program through the attach sheet and then four send screens, going back to the
// chat after each, and saves a shot at every stop. The test parameter is the language: it sets the
// first account's language, picks the caption and ends up in the file names. `open` and `back`
// both wait on the same widget name, so they must alternate.
class ComposeGallery : public ::testing::TestWithParam<const char*> {
 protected:
  // Texts, look, accounts and chat are in place before the program starts. A failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    lang_ = QString::fromLatin1(GetParam());
    service_.addAccount(test::kAna, "ana", GetParam());
    service_.addAccount(test::kBen, "ben", "de");
    chat_ = service_.openChat(test::kAna, test::kBen);
    ASSERT_TRUE(app_.start(kWidth, 720));
    ASSERT_NE(app_.openChat(chat_), nullptr);
  }
  void TearDown() override {
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale("en"));
    platformLook().set({});
  }

  // Pending events run first so that the shot shows the latest state. "send-photo" in the English
  // run becomes "send-photo-en-900"; the language keeps the two runs from overwriting each other.
  void snap(const QString& name) {
    test::flushEvents();
    test::saveShot(app_.root(), test::kScreens,
                   QStringLiteral("%1-%2-%3").arg(name, lang_).arg(kWidth));
  }

  // The send screen for a file, as openPicked opens it.
  SendScreen* open(const QString& path, PickedFrom from) {
    PickedFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    Outgoing out = test::await(checkPicked(file, from));
    auto request = std::make_shared<SendRequest>(QString::fromStdString(chat_), std::move(out),
                                                 std::nullopt, nullptr);
    app_.router().pushForResult(kSendLocation, QVariant::fromValue(request));
    SendScreen* screen = nullptr;
    // The lambda stores what it finds, so after a timeout the failure is recorded and null is
    // returned; callers must check for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (screen = test::shown<SendScreen>(&app_.root(), "send-screen")); }, 5000));
    return screen;
  }
  // Waits until the old screen is gone, or the next `open` could find it under the same name and
  // return it.
  void back() {
    app_.router().pop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return test::shown<SendScreen>(&app_.root(), "send-screen") == nullptr; }, 5000));
  }

  static constexpr int kWidth = 900;
  test::LocalService service_;
  // Built from `service_`, which must therefore stay declared above it.
  test::ChatApp app_{service_, test::kAna};
  std::string chat_;
  QString lang_;
  QTemporaryDir files_;
};

TEST_P(ComposeGallery, Renders) {
  test::shown(&app_.root(), "composer-attach")->setFocus();
  QTest::mouseClick(test::shown(&app_.root(), "composer-attach"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(&app_.root(), "attach-sheet"); }, 5000));
  snap("attach-sheet");
  QTest::mouseClick(test::shown(&app_.root(), "attach-files"), Qt::LeftButton);
  snap("attach-sheet-files");
  ModalLayer* layer = ModalLayer::of(test::shown(&app_.root(), "attach-sheet"));
  ASSERT_NE(layer, nullptr);
  layer->dismiss();
  // The sheet has to be closed before the first send screen is pushed over the chat.
  test::await(layer->closed());

  QImage photo(1200, 800, QImage::Format_RGB32);
  {
    // The braces end the painter before the image is saved.
    QPainter p(&photo);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor("#3b7dd8"));
    // 0.6 of 800 puts this stop at y = 480, which the sun, spanning 340 to 520, crosses.
    sky.setColorAt(0.6, QColor("#f6c37a"));
    sky.setColorAt(1, QColor("#c8734a"));
    p.fillRect(photo.rect(), sky);
    p.setBrush(QColor("#fff3c4"));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(820, 430), 90, 90);
  }
  const QString photoPath = files_.filePath("IMG_2041.jpg");
  ASSERT_TRUE(photo.save(photoPath, "JPEG"));
  SendScreen* screen = open(photoPath, PickedFrom::media);
  ASSERT_NE(screen, nullptr);
  // The preview is fetched anew on each try, since it need not be a picture yet when the screen
  // appears.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return qobject_cast<PicturePreview*>(screen->preview()); }, 5000));
  screen->caption()->insertPlainText(lang_ == "ar" ? QStringLiteral("غروب الشمس على الشاطئ")
                                                   : QStringLiteral("Sunset at the beach"));
  snap("send-photo");
  back();

  const QString gif = *localservice::writeSample(localservice::Sample::gif, files_.path());
  screen = open(gif, PickedFrom::elsewhere);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return qobject_cast<PicturePreview*>(screen->preview()); }, 5000));
  // The GIF plays: one frame follows another.
  auto* moving = qobject_cast<PicturePreview*>(screen->preview());
  // Images compare by their pixels, so a later difference means that another frame is showing,
  // even with reduced motion set.
  const QImage first = moving->picture();
  EXPECT_TRUE(QTest::qWaitFor([&] { return moving->picture() != first; }, 5000));
  snap("send-gif");
  back();

  const QString video = *localservice::writeSample(localservice::Sample::mp4, files_.path());
  screen = open(video, PickedFrom::media);
  ASSERT_NE(screen, nullptr);
  // Video gets 10 seconds, twice the other waits, and the shot is taken only once probing is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->probed(); }, 10000));
  snap("send-video");
  back();

  const QString pdf = files_.filePath("Quarterly report for the board of directors, final.pdf");
  {
    // Leaving the braces closes the file, so its nine bytes are on disk before `open` checks it.
    QFile out(pdf);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4\n");
  }
  screen = open(pdf, PickedFrom::elsewhere);
  ASSERT_NE(screen, nullptr);
  snap("send-file");
  back();
}

// Each language gets a fresh fixture, with its own service, program and temporary folder.
INSTANTIATE_TEST_SUITE_P(Compose, ComposeGallery, ::testing::Values("en", "ar"));

}  // namespace
}  // namespace mirelvoss
