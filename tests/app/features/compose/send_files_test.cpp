// Sending files in the whole program against the local service: a photo through the attach
// sheet and the send screen with a caption (its bubble shows the upload ring, then the peer
// has it), a PDF from the files tab sent at once as a reply, three files dropped by the host
// (the first opens, the note says one at a time), a pasted picture (its copy deleted when
// the screen goes back), text on the clipboard left to the field, and refusals.
#include <list>

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/session/store/session_store.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/chat/composer/composer_field.h"
#include "app/features/chat/file_intake.h"
#include "app/features/chat/media/upload_ring.h"
#include "app/features/chat/voice/keyed_dialog.h"
#include "app/features/common/ask.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/toast.h"
#include "app/features/compose/send_preview.h"
#include "app/features/compose/send_screen.h"
#include "app/features/gate/router.h"
#include "app/features/shell/routes.h"
#include "app/platform/runner_window.h"
#include "base/manual_clock.h"
#include "engine/core/messenger_hub.h"
#include "engine/qt_task_runner.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/uploads.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/pixels.h"
#include "tests/support/screens.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

const QLocale kEnglish("en");

class SendFilesInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    ana = service.addAccount(test::kAna, "ana");
    ben = service.addAccount(test::kBen, "ben");
    chat = service.openChat(test::kAna, test::kBen);
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service.sessionFor(test::kAna));
    run_ = std::make_unique<test::AppRun>(service.baseUrl(), secrets_, SystemClock::instance());
    run_->container.overrideWithValue(storeClockProvider, &storeClock_);
    run_->container.overrideWithValue(fileDropsProvider, static_cast<FileDrops*>(&drops_));
    run_->container.overrideWithValue(mediaPickerProvider, static_cast<MediaPicker*>(&picker_));
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(1000, 720);
    root_->show();
    ASSERT_TRUE(test::waitForLocation(router(), "/home"));
    router().go(AppRoutes::chat(qs(chat)));
    ASSERT_TRUE(test::waitForLocation(router(), AppRoutes::chat(qs(chat))));
    page_ = test::shown<ChatScreen>(root_.get(), "chat-screen");
    ASSERT_NE(page_, nullptr);
    ASSERT_TRUE(waitFor([&] { return page_->isVisible() && page_->page().profile; }));
  }
  void TearDown() override {
    QGuiApplication::clipboard()->clear();
    root_.reset();
    run_.reset();
    platformLook().set({});
  }

  Router& router() { return *run_->container.read(routerProvider); }
  bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    return QTest::qWaitFor(condition, ms);
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isEnabled());
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  }
  QWidget* shown(const char* name) { return test::shown(root_.get(), name); }
  QString toastText() {
    Toasts* toasts = root_->findChild<Toasts*>();
    return toasts && toasts->pill() ? toasts->pillLines().join(' ') : QString();
  }
  SendScreen* sendScreen() {
    if (!test::waitForLocation(router(), kSendLocation)) return nullptr;
    SendScreen* screen = nullptr;
    waitFor([&] { return (screen = test::shown<SendScreen>(root_.get(), "send-screen")); });
    return screen;
  }
  bool backOnTheChat() { return test::waitForLocation(router(), AppRoutes::chat(qs(chat))); }
  // The host's drop, as the Linux host sends it.
  void drop(const QStringList& paths) {
    engine::ValueList list;
    for (const QString& path : paths) list.push_back(engine::Value(path.toStdString()));
    hostDrops_.invokeMethod("dropped", list);
  }
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = files_.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }
  QString sample(localservice::Sample kind) {
    return *localservice::writeSample(kind, files_.path());
  }
  // The own media messages that the service holds, newest last.
  std::vector<ChatMessage> sentMedia() {
    std::vector<ChatMessage> found;
    for (const ChatMessage& m : page_->messages()) {
      if (!m.pending && m.message.senderId == ana && m.message.media) found.push_back(m);
    }
    return found;
  }
  // The message as the peer sees it, once it has one more media message than before.
  Json deliveredToBen(std::size_t before) {
    EXPECT_TRUE(waitFor([&] { return sentMedia().size() > before; }));
    if (sentMedia().size() <= before) return Json();
    return service.service().messages().viewOf(sentMedia().back().message.id, ben);
  }
  // Runs the store's clock on whenever something waits on it, until the condition holds.
  bool runStoreClockUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(15'000);
    while (!condition() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      if (storeClock_.msUntilNext() >= 0) storeClock_.advance(storeClock_.msUntilNext());
    }
    return condition();
  }
  static QString qs(const std::string& s) { return QString::fromStdString(s); }
  // Not a lambda: a coroutine lambda's captures are gone once it has returned its task.
  static QCoro::Task<std::optional<QString>> chosen(std::optional<QString> path) { co_return path; }

  test::LocalService service;
  std::string ana, ben, chat;
  // Kept to the end of the process, as the program's clock is: an upload that the service
  // finishes after its test has ended still reads the clock it was given.
  static ManualClock& keptClock() {
    static std::list<ManualClock> clocks;
    return clocks.emplace_back(QDateTime::currentMSecsSinceEpoch());
  }
  ManualClock& storeClock_ = keptClock();
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  engine::QtTaskRunner runner_;
  engine::MessengerHub hub_{runner_};
  RunnerDrops drops_{hub_.appEnd()};
  engine::MethodChannel hostDrops_{hub_.hostEnd(), kDropChannel};
  // The file dialog's choice.
  std::optional<QString> chosen_;
  QStringList filters_;
  DesktopMediaPicker picker_{[this](QString, QString filter) {
    filters_ << filter;
    return chosen(chosen_);
  }};
  QTemporaryDir files_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
  ChatScreen* page_ = nullptr;
};

TEST_F(SendFilesInTheApp, APhotoThroughTheSheetWithACaptionShowsItsRingAndReachesThePeer) {
  const QString photo = sample(localservice::Sample::jpeg);
  // The first part is turned away once; the store tries again on its own clock.
  service.service().uploads().addFault({.step = "part", .part = 1, .answer = 429, .times = 1});

  click(shown("composer-attach"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-sheet") != nullptr; }));
  // The gallery tab first, with its one tile; the files tab has its own.
  EXPECT_NE(shown("attach-pick-gallery"), nullptr);
  EXPECT_EQ(shown("attach-pick-file"), nullptr);
  click(shown("attach-files"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-pick-file") != nullptr; }));
  click(shown("attach-gallery"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-pick-gallery") != nullptr; }));
  chosen_ = photo;
  click(shown("attach-pick-gallery"));

  SendScreen* screen = sendScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(filters_.last(), t(kEnglish, "attach.gallery") +
                                 " (*.jpg *.jpeg *.png *.webp *.heic *.heif *.avif *.gif *.bmp "
                                 "*.mp4 *.m4v *.mov *.webm *.3gp)");
  EXPECT_EQ(screen->title()->text(), t(kEnglish, "send.photoTitle"));
  ASSERT_TRUE(waitFor([&] { return qobject_cast<PicturePreview*>(screen->preview()); }));
  EXPECT_EQ(screen->preview()->accessibleName(), t(kEnglish, "media.photo"));
  EXPECT_EQ(static_cast<PicturePreview*>(screen->preview())->picture().size(), QSize(96, 64));

  QTest::keyClicks(screen->caption(), "  Beach");
  // Shift+Enter breaks the line; Enter sends.
  QTest::keyClick(screen->caption(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(screen->caption(), "day  ");
  EXPECT_EQ(screen->caption()->toPlainText(), "  Beach\nday  ");
  QTest::keyClick(screen->caption(), Qt::Key_Return);
  ASSERT_TRUE(backOnTheChat());

  // The bubble shows the ring while the service holds the part back.
  UploadRing* ring = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (UploadRing* r : page_->findChildren<UploadRing*>()) {
      if (r->isVisible()) ring = r;
    }
    return ring != nullptr;
  }));
  ASSERT_TRUE(runStoreClockUntil([&] { return !sentMedia().empty(); }));
  const Json seen = service.service().messages().viewOf(sentMedia().back().message.id, ben);
  EXPECT_EQ(seen["body"], "Beach\nday");
  EXPECT_EQ(seen["media"]["kind"], "photo");
  EXPECT_EQ(seen["media"]["width"], 96);
  EXPECT_EQ(seen["media"]["height"], 64);
  // The user's own file stays where it was.
  EXPECT_TRUE(QFile::exists(photo));
}

TEST_F(SendFilesInTheApp, TheFilesTabSendsAPdfAtOnceAsAReply) {
  ASSERT_TRUE(service.service().messages().post(ben, chat, "Send me the report"));
  ASSERT_TRUE(waitFor([&] {
    return !page_->messages().empty() && !page_->messages().back().pending &&
           page_->messages().back().message.senderId == ben;
  }));
  const ChatMessage asked = page_->messages().back();
  page_->setDraftTarget(DraftTarget{.edit = false, .message = asked});
  const QString pdf = write("report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\n");

  chosen_ = pdf;
  click(shown("composer-attach"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-files") != nullptr; }));
  click(shown("attach-files"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-pick-file") != nullptr; }));
  click(shown("attach-pick-file"));

  const Json seen = deliveredToBen(0);
  EXPECT_EQ(seen["media"]["kind"], "file");
  EXPECT_EQ(seen["media"]["name"], "report.pdf");
  EXPECT_EQ(seen["media"]["mime"], "application/pdf");
  EXPECT_EQ(seen["replyTo"], asked.message.id);
  EXPECT_EQ(filters_.last(), "") << "any file";
  // No send screen; the reply is used up.
  EXPECT_EQ(router().location().path(), AppRoutes::chat(qs(chat)));
  EXPECT_TRUE(waitFor([&] { return !page_->draftTarget(); }));
  EXPECT_TRUE(QFile::exists(pdf));

  // The same PDF from the gallery is no photo or video.
  click(shown("composer-attach"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-pick-gallery") != nullptr; }));
  click(shown("attach-pick-gallery"));
  EXPECT_TRUE(waitFor([&] { return toastText() == t(kEnglish, "media.notAllowed"); }));
  EXPECT_TRUE(QFile::exists(pdf));

  // Dismissed, or the dialog cancelled: nothing happens.
  click(shown("composer-attach"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-sheet") != nullptr; }));
  QTest::keyClick(ModalLayer::of(shown("attach-sheet")), Qt::Key_Escape);
  EXPECT_TRUE(waitFor([&] { return shown("attach-sheet") == nullptr; }));
  chosen_.reset();
  click(shown("composer-attach"));
  ASSERT_TRUE(waitFor([&] { return shown("attach-pick-gallery") != nullptr; }));
  click(shown("attach-pick-gallery"));
  test::flushEvents();
  EXPECT_EQ(router().location().path(), AppRoutes::chat(qs(chat)));
}

TEST_F(SendFilesInTheApp, DroppedFilesOpenOneAtATimeAndOnlyWhileThePageTakesThem) {
  const QString video = sample(localservice::Sample::mp4);
  const QString pdf = write("notes.pdf", "%PDF-1.4\n");
  const QString empty = write("empty.png", "");
  QDir(files_.path()).mkdir("folder");

  // A folder and a missing path are left out; of the three files the first opens.
  drop({files_.filePath("folder"), files_.filePath("missing.mp4"), video, pdf, empty});
  // Told at the drop, while the first opens (the toast goes after a while, which on a busy
  // machine may be before the send screen is up).
  EXPECT_TRUE(waitFor([&] { return toastText() == t(kEnglish, "native.send.oneAtATime"); }));
  SendScreen* screen = sendScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->title()->text(), t(kEnglish, "send.videoTitle"));
  auto* preview = qobject_cast<VideoPreview*>(screen->preview());
  ASSERT_NE(preview, nullptr);
  // Its frame and its length, measured when the screen opened.
  ASSERT_TRUE(waitFor([&] { return screen->probed(); }));
  auto* length = preview->findChild<QLabel*>("send-length");
  ASSERT_NE(length, nullptr);
  EXPECT_TRUE(length->isVisible());
  EXPECT_EQ(length->text(), "0:01");
  EXPECT_FALSE(preview->unplayable());
  EXPECT_NEAR(preview->ratio(), 160.0 / 120.0, 0.001);
  // Played, it is heard whole (a second of a 440 Hz tone) at the default speaker, and again
  // when played once more from its end; its frames are drawn. The speaker is the test's own:
  // the test sound server's default one also plays what other test programs play.
  if (test::soundServerAnswers()) {
    test::OwnDefaultDevices devices{"send"};
    test::Heard speaker(devices.speaker);
    auto* play = preview->findChild<QAbstractButton*>("send-play");
    ASSERT_NE(play, nullptr);
    for (const char* round : {"first play", "played again"}) {
      SCOPED_TRACE(round);
      const std::size_t from = speaker.settle();
      click(play);
      // The first play opens the player, which may take up to its own limit (20 s) on a busy
      // machine: waited for until it plays or gives up.
      ASSERT_TRUE(waitFor([&] { return preview->playing() || preview->unplayable(); }, 30'000));
      ASSERT_TRUE(preview->playing());
      ASSERT_TRUE(waitFor([&] { return !preview->playing(); }, 30'000));
      speaker.settle();
      const double heard = speaker.secondsOf(440, from);
      std::printf("[heard] send preview video, %s: %.2f s of 1.00 s\n", round, heard);
      EXPECT_GE(heard, 0.9);
      EXPECT_LE(heard, 1.1);
    }
    EXPECT_GT(test::colorsIn(preview->grab().toImage()), 50);
  }

  // A drop while the send screen covers the chat opens nothing more.
  drop({pdf});
  test::flushEvents();
  EXPECT_EQ(test::shown<SendScreen>(root_.get(), "send-screen"), screen);

  click(screen->sendButton());
  ASSERT_TRUE(backOnTheChat());
  const Json seen = deliveredToBen(0);
  EXPECT_EQ(seen["media"]["kind"], "video");
  EXPECT_EQ(seen["media"]["width"], 160);
  EXPECT_EQ(seen["media"]["durationMs"].is_number(), true);
  // Files dropped from disk are the user's: none is deleted.
  for (const QString& path : {video, pdf, empty}) EXPECT_TRUE(QFile::exists(path));

  // An empty file is refused.
  drop({empty});
  EXPECT_TRUE(waitFor([&] { return toastText() == t(kEnglish, "media.notAllowed"); }));
  EXPECT_EQ(router().location().path(), AppRoutes::chat(qs(chat)));
}

// Every dialog over the chat keeps drops out, whatever it is called: the plain confirmation
// and the keyed ones the voice messages show.
TEST_F(SendFilesInTheApp, NoDropIsTakenWhileADialogCoversTheChat) {
  const QString pdf = write("notes.pdf", "%PDF-1.4\n");
  const QString title = u"Title"_qs;
  const QList<DialogChoice> choices{{t(kEnglish, "common.ok"), "dialog-ok", true}};
  for (const char* key : {"ask", "ai-voice-explainer", "mic-off"}) {
    SCOPED_TRACE(key);
    SharedFuture<std::optional<bool>> answer = keyedDialog(page_, key, title, u"Text"_qs, choices);
    QWidget* dialog = root_->findChild<QWidget*>(key);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(page_->findChild<FileIntake*>()->takesFiles());
    drop({pdf});
    test::flushEvents();
    EXPECT_EQ(router().location().path(), AppRoutes::chat(qs(chat)));
    click(dialog->findChild<QWidget*>("dialog-ok"));
    ASSERT_TRUE(waitFor([&] { return answer.isFinished(); }));
  }
  // With the dialogs gone the page takes the file again.
  EXPECT_TRUE(page_->findChild<FileIntake*>()->takesFiles());
  drop({pdf});
  EXPECT_NE(sendScreen(), nullptr);
}

TEST_F(SendFilesInTheApp, APastedPictureIsSentOrDeletedAndTextIsTheFieldsToPaste) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  QPlainTextEdit* field = page_->composer()->field();
  field->setFocus();

  // Text with a picture: the text is pasted.
  auto* both = new QMimeData;
  both->setText("hello");
  both->setImageData(picture);
  QGuiApplication::clipboard()->setMimeData(both);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->toPlainText(), "hello");
  test::flushEvents();
  EXPECT_EQ(router().location().path(), AppRoutes::chat(qs(chat)));

  // A picture alone becomes the application's copy, deleted when the screen goes back.
  QGuiApplication::clipboard()->setImage(picture);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  SendScreen* screen = sendScreen();
  ASSERT_NE(screen, nullptr);
  const QString copy = screen->request()->outgoing.picked.path;
  EXPECT_TRUE(screen->request()->outgoing.picked.copy);
  EXPECT_TRUE(QFile::exists(copy));
  EXPECT_EQ(field->toPlainText(), "hello") << "the key went to the page, not the field";
  click(screen->backButton());
  ASSERT_TRUE(backOnTheChat());
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(copy); }));

  // Pasted again and sent with a caption of spaces only: no caption.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  screen = sendScreen();
  ASSERT_NE(screen, nullptr);
  const QString second = screen->request()->outgoing.picked.path;
  QTest::keyClicks(screen->caption(), "   ");
  click(screen->sendButton());
  ASSERT_TRUE(backOnTheChat());
  const Json seen = deliveredToBen(0);
  EXPECT_EQ(seen["body"], "");
  EXPECT_EQ(seen["media"]["kind"], "photo");
  EXPECT_EQ(seen["media"]["width"], 40);
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(second); }));
}

TEST_F(SendFilesInTheApp, APictureInsertedIntoTheFieldIsSavedInTheSendFolderAndOpened) {
  // What the field takes as a picture: typed bytes, or the toolkit's image; never with text.
  QMimeData webp;
  webp.setData("image/webp", "RIFF-webp-bytes");
  EXPECT_EQ(ComposerField::insertedPicture(&webp)->second, "image/webp");
  QMimeData withText;
  withText.setText("caption");
  withText.setData("image/png", "png-bytes");
  EXPECT_FALSE(ComposerField::insertedPicture(&withText).has_value());

  QByteArray png;
  {
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }
  auto* intake = page_->findChild<FileIntake*>();
  ASSERT_NE(intake, nullptr);
  intake->inserted(png, "image/png");
  SendScreen* screen = sendScreen();
  ASSERT_NE(screen, nullptr);
  const PickedFile& picked = screen->request()->outgoing.picked;
  EXPECT_TRUE(QFileInfo(picked.path).fileName().startsWith("keyboard-"));
  EXPECT_TRUE(picked.path.endsWith(".png"));
  EXPECT_EQ(picked.name, "image.png");
  EXPECT_EQ(picked.mime, "image/png");
  EXPECT_TRUE(picked.copy);
  const QString copy = picked.path;
  click(screen->backButton());
  ASSERT_TRUE(backOnTheChat());
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(copy); }));
}

}  // namespace
}  // namespace mirelvoss
