// Text from the service or another person is never read as markup: a display name, captions
// and a file name holding tags show as they are written, on the person page, in find, on the
// chat page, in both viewers, in the send preview, and in every dialog and sheet that names
// the person (blocking, both report sheets, the AI voice and the call's translation notices),
// the program's own sentences around the name included. Every label (and tool tip) that shows
// such a text in the whole program is looked at, not a list of known ones.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/media_addresses.h"
#include "app/core/theme/fonts.h"
#include "app/features/call/call_notice_view.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/viewer/media_viewer.h"
#include "app/features/chat/viewer/secret_viewer.h"
#include "app/features/chat/voice/ai_voice_explainer.h"
#include "app/features/chats/find_screen.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/in_view.h"
#include "app/features/compose/send_preview.h"
#include "app/features/shell/routes.h"
#include "app/platform/platform_providers.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/service.h"
#include "localservice/uploads.h"
#include "tests/app/features/chat/viewer/viewer_rig.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using localservice::Sample;

// Without a slash, so that a file name can hold it too.
const QString kTagged = QStringLiteral("look <b>here<b> a < b > c <img src=\"x.png\">");
const std::string kTaggedUtf8 = kTagged.toStdString();

// Every label under the widget that shows the tagged text shows it as plain text, and no
// tool tip holds it as it is (a tool tip reads markup too); at least `labels` labels show it.
void expectShownAsWritten(const QWidget* root, const char* where, int labels) {
  int seen = 0;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->text().contains(QStringLiteral("<b>"))) continue;
    ++seen;
    EXPECT_EQ(label->textFormat(), Qt::PlainText)
        << where << ": " << label->objectName().toStdString();
  }
  for (const QWidget* widget : root->findChildren<QWidget*>()) {
    EXPECT_FALSE(widget->toolTip().contains(QStringLiteral("<b>")))
        << where << ": the tool tip of " << widget->objectName().toStdString();
  }
  EXPECT_GE(seen, labels) << where;
}

// Waits for the dialog or sheet of that name, looks at it and closes it.
void expectOpenShownAsWritten(QWidget* root, const char* dialog, const char* where, int labels) {
  QWidget* shown = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = test::shown(root, dialog)) != nullptr; }, 5000))
      << where;
  test::flushEvents();
  expectShownAsWritten(shown, where, labels);
  if (ModalLayer* layer = ModalLayer::of(shown)) {
    layer->dismiss();
  } else {
    QTest::keyClick(shown, Qt::Key_Escape);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(root, dialog) == nullptr; }, 5000)) << where;
}

// Taps the button of that name, waits for the dialog or sheet of that name, looks at it and
// closes it.
void expectDialogShownAsWritten(QWidget* root, const char* button, const char* dialog,
                                const char* where, int labels) {
  auto* tap = test::shown<QAbstractButton>(root, button);
  ASSERT_NE(tap, nullptr) << where;
  tap->click();
  expectOpenShownAsWritten(root, dialog, where, labels);
}

TEST(OutsideText, ShowsAsWrittenWhereverItIsShown) {
  Fonts::load();
  setAppTexts(Texts::load());
  test::LocalService service;
  service.addAccount(test::kAna, "ana", "en");
  localservice::NewAccount ben;
  ben.email = test::kBen;
  ben.username = "ben";
  ben.displayName = kTaggedUtf8;
  service.addAccount(ben);
  const std::string chat = service.openChat(test::kAna, test::kBen);
  const std::string benId = service.accountId(test::kBen);
  QTemporaryDir samples;
  const auto upload = [&](Sample sample, const std::string& name) {
    const localservice::SampleInfo info = localservice::sampleInfo(sample);
    const std::optional<QString> path = localservice::writeSample(sample, samples.path());
    return service.service().uploads().adopt(benId, chat, info.kind, info.mime, name, *path);
  };
  ASSERT_TRUE(service.service().messages().post(benId, chat, kTaggedUtf8));
  ASSERT_TRUE(service.service().messages().post(benId, chat, "",
                                                upload(Sample::pdf, kTaggedUtf8 + ".pdf")));
  const std::string photo = service.service()
                                .messages()
                                .post(benId, chat, kTaggedUtf8, upload(Sample::jpeg, "p.jpg"))
                                .value();
  const std::string once = test::postSecret(service, chat, Sample::jpeg, "once", kTaggedUtf8);

  test::GuardRig guard(true);
  test::ChatApp app(service, test::kAna);
  app.beforeStart = [&](ProviderContainer& c) {
    c.overrideWithValue(screenGuardProvider, &guard.guard);
  };
  ASSERT_TRUE(app.start());

  // The person page and find.
  app.router().go(AppRoutes::chatProfile(QString::fromStdString(chat)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shown(&app.root(), "person-name"); }, 10000));
  expectShownAsWritten(&app.root(), "person page", 1);
  expectDialogShownAsWritten(&app.root(), "profile-block", "ask", "block dialog", 1);
  expectDialogShownAsWritten(&app.root(), "profile-report", "report-sheet", "person report", 1);
  app.router().go(QStringLiteral("/home/find"));
  FindScreen* find = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (find = test::shown<FindScreen>(&app.root(), "find-screen")) != nullptr; }));
  find->findChild<QLineEdit*>("find-username")->setText(QStringLiteral("ben"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return find->shows() == FindScreen::Shows::found; }, 10000));
  expectShownAsWritten(&app.root(), "find", 1);

  // The chat page, once it holds every message with its media.
  auto* screen = qobject_cast<ChatScreen*>(app.openChat(chat));
  ASSERT_NE(screen, nullptr);
  // A photo once its address is known, a view-once item once it can be opened.
  const auto itemOf = [&](const std::string& id) {
    std::optional<ChatMessage> found;
    (void)QTest::qWaitFor(
        [&] {
          auto registry = app.container().read(mediaAddressesProvider);
          for (const ChatMessage& item : screen->messages()) {
            const MessageDto& m = item.message;
            if (m.id != id) continue;
            if (m.secret ? m.secret->ready : m.media && registry && registry->of(m.media->id)) {
              found = item;
            }
          }
          return found.has_value();
        },
        10000);
    return found;
  };
  const std::optional<ChatMessage> shownPhoto = itemOf(photo);
  ASSERT_TRUE(shownPhoto);
  const std::optional<ChatMessage> shownOnce = itemOf(once);
  ASSERT_TRUE(shownOnce);
  test::flushEvents();
  expectShownAsWritten(&app.root(), "chat page", 1);

  // The message menu's report sheet.
  screen->bubbleContext()->actions.openMenu(*shownPhoto, std::nullopt);
  expectDialogShownAsWritten(&app.root(), "menu-report", "report-sheet", "message report", 1);

  // The AI voice explained, naming the person by the first word of their name.
  QWidget* page = screen;
  detached(app.container()
               .read(aiVoiceExplainerProvider)
               ->explain(page, &app.container(), false, QStringLiteral("<b>Ben</b> Okafor")),
           [](const QString&) {});
  expectOpenShownAsWritten(&app.root(), "ai-voice-explainer", "AI voice dialog", 1);

  // The media viewer's caption.
  screen->bubbleContext()->actions.openMedia(*shownPhoto);
  QPointer<MediaViewer> viewer = app.root().findChild<MediaViewer*>();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return viewer->findChild<QLabel*>("viewer-caption")->text() == kTagged; }, 10000));
  expectShownAsWritten(viewer, "media viewer", 1);
  QTest::keyClick(viewer, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));

  // The view-once viewer's caption, in its note.
  screen->bubbleContext()->actions.openMedia(*shownOnce);
  QPointer<SecretViewer> secret = app.root().findChild<SecretViewer*>();
  ASSERT_NE(secret, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return secret->shownContent(); }, 10000));
  test::flushEvents();
  expectShownAsWritten(secret, "view-once viewer", 1);
  // Hiding the window ends the viewing; the program lets the item go before it ends.
  app.container().read(appLifecycleProvider)->set(AppLifecycle::hidden);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !SecretViewer::busy(QString::fromStdString(chat), shownOnce->key); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.affinity() == host::kAffinityNone; }, 5000));

  // The send preview of a file named so.
  FilePreview preview(kTagged + QStringLiteral(".pdf"));
  expectShownAsWritten(&preview, "send preview", 1);

  // The call's translation notice, as the card that asks.
  const NoticeAsk ask{.full = true};
  CallNoticeView notice(ask, {});
  notice.setInputs(ask, false, true, kTagged);
  expectShownAsWritten(&notice, "call notice", 2);
}

}  // namespace
}  // namespace mirelvoss
