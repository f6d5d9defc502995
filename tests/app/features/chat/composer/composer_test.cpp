// The composer on a page, with Ana's store against the local service: Enter against
// Shift+Enter, an input method's composition, the length rules (a field over the limit can
// still shrink), replies and edits, a closed socket, a send under way, the microphone's tap,
// typing notices, and replies a notification could not send.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/media/send/media_send.h"
#include "app/core/notify/refused_replies.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/chat/composer/composer_buttons.h"
#include "app/features/chat/composer/composer_field.h"
#include "app/features/chat/composer/composer_voice.h"
#include "app/features/chat/composer/draft_bar.h"
#include "app/features/chat/voice/record_bar.h"
#include "app/features/chat/voice/voice_providers.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "base/manual_clock.h"
#include "base/provider_scope.h"
#include "tests/app/core/media/voice/fake_take.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Drives a real composer widget with key, mouse and input method events and checks what reaches
// the message store and the local service. SetUp builds the accounts, the socket and the store,
// then puts them and the fake microphone and clock into a provider container; open() then places a
// composer on a page that reads from that container. Messages travel from the field through the
// store to the service and come back through a watch that refreshes thread_, so tests wait for
// results there. TearDown takes the same chain apart from the page inwards.
class ComposerOnAPage : public ::testing::Test {
 protected:
  // The accounts and the chat must exist before the session and the watch are made from them. The
  // test body runs only if the socket opens within five seconds, because a fatal failure here
  // skips it.
  void SetUp() override {
    setAppTexts(Texts::load());
    ana_ = service_.addAccount(test::kAna, "ana");
    ben_ = service_.addAccount(test::kBen, "ben");
    chat_ = service_.openChat(test::kAna, test::kBen);
    lifecycle_.now = Lifecycle::resumed;
    activity_ = std::make_shared<Activity>(std::nullopt, lifecycle_);
    socket_ = test::serviceSocket(service_.socketUrl(), service_.sessionFor(test::kAna), activity_);
    const QString pending = cache_.filePath("pending");
    sync_ = std::make_shared<ChatSync>(
        AppDatabase::app(cache_.path()), ana_, SystemClock::instance(),
        FolderFunction([pending] { return SharedFuture<QString>::ready(pending); }), socket_);
    test::await(sync_->start());
    socket_->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket_->isOpen(); }, 5000));
    // Each call replaces the whole list, so a pointer into thread_ is good only until events are
    // processed again.
    watching_ =
        sync_->watch(chat_, [this](ChatMessages items) { thread_ = std::move(items); });
    container_.overrideWithValue(messagesRepoProvider, std::make_shared<MessagesRepo>(sync_));
    // The microphone: takes that write a small file, in a send folder of the test's own.
    container_.overrideWithValue(microphoneProvider, static_cast<Microphone*>(&mic_));
    // Every recording gets a new FakeTake, and all of them share the log in takes_.
    container_.overrideWithValue(
        micTakesProvider, MicTakes([this] { return std::make_unique<test::FakeTake>(takes_); }));
    // The path is copied into a local so that the provider's function holds the value itself and
    // not the fixture.
    const QString sendFolder = sendDir_.path();
    container_.overrideWithValue(sendFolderProvider, FolderFunction([sendFolder] {
                                   return SharedFuture<QString>::ready(sendFolder);
                                 }));
    // Time on this clock moves only when a test advances it, which makes recorded durations exact.
    // The cast gives the override the interface pointer; the fixture keeps ownership.
    container_.overrideWithValue(storeClockProvider, static_cast<Clock*>(&clock_));
    // The window is on screen (a hidden one drops every take).
    container_.overrideWithValue(windowVisibilityProvider, &visible_);
  }
  // The order matters: the page goes first because its widgets use the container and the store,
  // then the watch that writes to thread_, and only then are the store and the socket closed.
  void TearDown() override {
    page_.reset();
    watching_.cancel();
    test::await(sync_->close());
    socket_->close();
  }

  // The composer on a page that owns the target as the chat page does, under a toast line.
  void open(std::optional<DraftTarget> target = {}) {
    page_ = std::make_unique<QWidget>();
    // Widgets placed under the page find the overrides from SetUp through this scope.
    ProviderScope::attach(page_.get(), &container_);
    // The callback reads composer_ when it is called, not when it is created, so it may be passed
    // to the constructor whose result is still to be assigned. It drops the draft target on the
    // composer's request.
    composer_ = new Composer(QString::fromStdString(chat_), QStringLiteral("Ben"),
                             std::move(target), [this] { composer_->setDraftTarget({}); });
    // The composer is handed to the toast widget, and only that widget is added to the column.
    toasts_ = new Toasts(composer_, page_.get());
    auto* column = new QVBoxLayout(page_.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(toasts_);
    page_->resize(420, 320);
    page_->show();
    test::flushEvents();
  }

  QPlainTextEdit* field() const { return composer_->field(); }
  QString text() const { return field()->toPlainText(); }
  // A toast may be broken into several lines; joining them with spaces lets tests compare it with
  // the translated sentence. With no toast on screen the result is empty.
  QString shownToast() const {
    return toasts_->pill() ? toasts_->pillLines().join(QLatin1Char(' ')) : QString();
  }
  // Texts are looked up in the composer's own locale, so expectations follow the language it
  // displays.
  QString tr(const char* key, const TextVars& vars = {}) const {
    return t(composer_->locale(), QString::fromLatin1(key), vars);
  }
  QString tooLong() const { return tr("chat.tooLong", {{"max", kMaxBodyUnits}}); }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(field(), k, modifiers);
  }
  // Each character arrives as its own key press and so passes the field's length filter one unit
  // at a time, unlike a paste.
  void type(const QString& typed) { QTest::keyClicks(field(), typed); }
  // The text goes in as one edit through the application's clipboard, whose earlier content is
  // overwritten.
  void paste(const QString& pasted) {
    QApplication::clipboard()->setText(pasted);
    field()->paste();
  }
  // Ana's messages in the thread.
  std::vector<ChatMessage> mine() const {
    std::vector<ChatMessage> items;
    for (const ChatMessage& item : thread_) {
      if (item.message.senderId == ana_) items.push_back(item);
    }
    return items;
  }
  // Returns the first match, pending or not, as a pointer into thread_. Use it at once: the next
  // update of the watch replaces the list it points into.
  const ChatMessage* mineWithBody(const std::string& body) const {
    for (const ChatMessage& item : thread_) {
      if (item.message.senderId == ana_ && item.message.body == body) return &item;
    }
    return nullptr;
  }
  // One of Ana's messages, accepted by the service.
  ChatMessage stored(const std::string& body) {
    // The message goes straight through the store, so no page is needed and tests can call this
    // before open().
    const std::string key = test::await(sync_->send(chat_, Draft{.body = body}));
    const ChatMessage* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // The pointer is cleared on every poll because thread_ may have been replaced since the
          // last one. Matching by key and not by body keeps equal texts apart, and a pending copy
          // does not count.
          found = nullptr;
          for (const ChatMessage& item : thread_) {
            if (item.key == key && !item.pending) found = &item;
          }
          return found != nullptr;
        },
        5000));
    // The caller gets a copy that outlives later updates. After a timeout it is an empty message,
    // and the test goes on with the failure already recorded.
    return found ? *found : ChatMessage{};
  }

  test::LocalService service_;
  std::string ana_;
  std::string ben_;
  std::string chat_;
  QTemporaryDir cache_;
  QTemporaryDir sendDir_;
  ManualClock clock_;
  BoolNotifier visible_{true};
  test::FakeMicrophone mic_;
  std::shared_ptr<test::FakeTakeLog> takes_ = std::make_shared<test::FakeTakeLog>();
  test::ScriptedSignals lifecycle_;
  std::shared_ptr<Activity> activity_;
  std::shared_ptr<ChatSocket> socket_;
  std::shared_ptr<ChatSync> sync_;
  ChatMessages thread_;
  Subscription watching_;
  // Declared after the clock, the microphone and the visibility flag, whose addresses it holds, so
  // it is destroyed before them; page_ comes later still and goes before the container.
  ProviderContainer container_;
  std::unique_ptr<QWidget> page_;
  Composer* composer_ = nullptr;
  Toasts* toasts_ = nullptr;
};

TEST_F(ComposerOnAPage, EnterSendsAndShiftEnterBreaksTheLine) {
  open();
  // Spaces only: still the microphone, and Enter sends nothing.
  type(QStringLiteral("   "));
  EXPECT_EQ(composer_->form(), Composer::Form::microphone);
  key(Qt::Key_Return);
  // This can be checked without waiting, since a send that starts is visible in sending() as soon
  // as the key press returns.
  EXPECT_FALSE(composer_->sending());

  field()->clear();
  type(QStringLiteral("Hello world"));
  EXPECT_EQ(composer_->form(), Composer::Form::text);
  // Shift+Enter takes the place of the selection.
  QTextCursor selection = field()->textCursor();
  // Selects from position 5 to the end, that is " world" with its leading space. The first line
  // break replaces those six characters and the second is added after it, so typing "there" gives
  // "Hello\n\nthere".
  selection.setPosition(5);
  selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  field()->setTextCursor(selection);
  key(Qt::Key_Return, Qt::ShiftModifier);
  // The Enter key of the number pad has its own key code and modifier, so both keys are tried with
  // Shift, and the pad's key alone sends below.
  key(Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
  type(QStringLiteral("there"));
  EXPECT_EQ(text(), QStringLiteral("Hello\n\nthere"));
  EXPECT_FALSE(composer_->sending());

  key(Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !composer_->sending(); }, 5000));
  // The store's thread follows the send a moment later.
  EXPECT_TRUE(QTest::qWaitFor([&] { return mineWithBody("Hello\n\nthere"); }, 5000));
  EXPECT_EQ(text(), QString());
  EXPECT_EQ(composer_->form(), Composer::Form::microphone);
  // One message in all: neither the Enter on spaces nor the two line breaks sent anything.
  EXPECT_EQ(mine().size(), 1u);
}

TEST_F(ComposerOnAPage, EnterBelongsToTheInputMethodWhileItComposes) {
  open();
  // An event with preedit text and no commit string opens a composition: "ni" is shown but is not
  // yet part of the field's text.
  QInputMethodEvent preedit(QStringLiteral("ni"), {});
  QApplication::sendEvent(field(), &preedit);
  EXPECT_TRUE(static_cast<ComposerField*>(field())->composing());
  key(Qt::Key_Return);
  EXPECT_FALSE(composer_->sending());

  // This event has a commit string and an empty preedit, so it inserts the final text and ends the
  // composition in one step.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QApplication::sendEvent(field(), &commit);
  EXPECT_FALSE(static_cast<ComposerField*>(field())->composing());
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mineWithBody("你好"); }, 5000));
  // A count of one also proves that the Enter pressed during the composition was not acted on
  // later.
  EXPECT_EQ(mine().size(), 1u);
}

TEST_F(ComposerOnAPage, TheFieldKeepsWithinTheLongestBody) {
  open();
  // A paste past the limit is refused whole, with one toast.
  paste(QString(5000, u'p'));
  EXPECT_EQ(text(), QString());
  EXPECT_EQ(shownToast(), tooLong());
  toasts_->hideToast();

  // One unit below the limit, so the paste is accepted and the single typed letter lands exactly
  // on it.
  paste(QString(kMaxBodyUnits - 1, u'p'));
  type(QStringLiteral("a"));
  EXPECT_EQ(text().size(), kMaxBodyUnits);
  // At the limit: one more unit is refused silently, an emoji (two units) with the toast.
  type(QStringLiteral("b"));
  EXPECT_EQ(text().size(), kMaxBodyUnits);
  EXPECT_EQ(shownToast(), QString());
  // The emoji is sent as one key event carrying both of its code units. keyClicks would split it
  // into two presses of one unit each, and each of those would count as a silent refusal.
  QKeyEvent emoji(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\U0001F600"));
  QApplication::sendEvent(field(), &emoji);
  EXPECT_EQ(text().size(), kMaxBodyUnits);
  EXPECT_EQ(shownToast(), tooLong());
  toasts_->hideToast();
  // A line break goes through the same filter.
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_FALSE(text().contains(u'\n'));
  EXPECT_EQ(text().size(), kMaxBodyUnits);

  // Exactly the limit is sent.
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !composer_->sending(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mine().empty(); }, 5000));
  ASSERT_EQ(mine().size(), 1u);
  // The stored body is UTF-8, so it is turned back into a QString to count in the same UTF-16
  // units as the limit.
  EXPECT_EQ(QString::fromStdString(mine().front().message.body).size(), kMaxBodyUnits);
  EXPECT_TRUE(text().isEmpty());
}

TEST_F(ComposerOnAPage, ATextOverTheLimitCanBeShortenedAndThenSent) {
  open();
  // A reply a notification could not send, longer than a message may be.
  const QString reply = QString(kMaxBodyUnits, u'x') + QStringLiteral("y");
  // The reply is one unit over the limit and is put into the open composer by the program, which
  // the limit on typing and pasting does not stop.
  container_.read(refusedRepliesProvider)->hand({QString::fromStdString(chat_), reply});
  // Comparing inside EXPECT_TRUE keeps these very long strings out of the failure message.
  ASSERT_TRUE(text() == reply);
  // The caret goes behind the final "y", so that the Backspace further down removes exactly that
  // letter and leaves a text of the longest allowed length.
  QTextCursor end = field()->textCursor();
  end.movePosition(QTextCursor::End);
  field()->setTextCursor(end);

  key(Qt::Key_Return);
  // Enter checks the length again before sending: the text is one unit too long, so it stays in
  // the field and the user is told.
  EXPECT_EQ(shownToast(), tooLong());
  EXPECT_FALSE(composer_->sending());
  EXPECT_TRUE(text() == reply);

  // Neither typing nor a line break makes it longer; deleting makes it shorter.
  type(QStringLiteral("z"));
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(text() == reply);
  key(Qt::Key_Backspace);
  EXPECT_TRUE(text() == QString(kMaxBodyUnits, u'x'));
  // A replacement of the same length is no growth either.
  QTextCursor last = field()->textCursor();
  // Selects the last "x" so that typing "w" swaps one unit for one. The length before and after is
  // the limit itself, which the filter accepts.
  last.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
  field()->setTextCursor(last);
  type(QStringLiteral("w"));
  EXPECT_TRUE(text() == QString(kMaxBodyUnits - 1, u'x') + QStringLiteral("w"));

  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !composer_->sending(); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !mine().empty(); }, 5000));
  EXPECT_EQ(mine().size(), 1u);
  EXPECT_TRUE(text().isEmpty());
}

TEST_F(ComposerOnAPage, RefusedRepliesLandInTheirChatsComposer) {
  auto replies = container_.read(refusedRepliesProvider);
  const QString chat = QString::fromStdString(chat_);
  // Handed over before the chat's page was open: the composer takes it when it opens.
  replies->hand({chat, QStringLiteral("Tudo ótimo!")});
  open();
  EXPECT_EQ(text(), QStringLiteral("Tudo ótimo!"));
  // Taking a reply removes it, so an empty answer here shows that the composer has already
  // collected it.
  EXPECT_FALSE(replies->take(chat).has_value());

  // Another chat's reply waits for that chat.
  replies->hand({QStringLiteral("another-chat"), QStringLiteral("Hallo")});
  EXPECT_EQ(text(), QStringLiteral("Tudo ótimo!"));
  // The reply was kept under its own chat's id and is still there to be taken, untouched by the
  // composer that is open.
  EXPECT_EQ(replies->take(QStringLiteral("another-chat")), QStringLiteral("Hallo"));

  // While an edit is open, the reply replaces the edit; typed text stays above it.
  const ChatMessage sent = stored("Earlier");
  composer_->setDraftTarget(DraftTarget{.edit = true, .message = sent});
  EXPECT_EQ(text(), QStringLiteral("Earlier"));
  replies->hand({chat, QStringLiteral("Second")});
  EXPECT_FALSE(composer_->draftTarget().has_value());
  EXPECT_EQ(text(), QStringLiteral("Second"));
  replies->hand({chat, QStringLiteral("Third")});
  // Nothing is being edited now, so the third reply is joined to the text on a new line instead of
  // replacing it.
  EXPECT_EQ(text(), QStringLiteral("Second\nThird"));

  // A closed page no longer takes them.
  page_.reset();
  // From here composer_ and toasts_ point to destroyed widgets, so only the replies object may be
  // used. That take() finds the text shows that no listener of the closed page picked it up.
  replies->hand({chat, QStringLiteral("Later")});
  EXPECT_EQ(replies->take(chat), QStringLiteral("Later"));
}

TEST_F(ComposerOnAPage, RepliesAndEdits) {
  const ChatMessage earlier = stored("Earlier");
  open();
  auto* bar = composer_->findChild<DraftBar*>("composer-draft-bar");
  auto* attach = composer_->findChild<ComposerButton*>("composer-attach");
  auto* send = composer_->findChild<ComposerButton*>("composer-send");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isVisible());

  // A reply to a message of Ben's carries his name; to one's own, "to yourself".
  ChatMessage his = earlier;
  // Only this local copy changes sender and body, which is enough to see how the bar labels a
  // message from the other person.
  his.message.senderId = ben_;
  his.message.body = "His words";
  composer_->setDraftTarget(DraftTarget{.edit = false, .message = his});
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->title(), QStringLiteral("Ben"));
  EXPECT_EQ(bar->label(), QStringLiteral("His words"));
  EXPECT_TRUE(field()->hasFocus());
  type(QStringLiteral("keep this"));
  // Cancelling a reply keeps the text.
  QTest::mouseClick(bar->findChild<ComposerButton*>("composer-draft-close"), Qt::LeftButton);
  EXPECT_FALSE(composer_->draftTarget().has_value());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(text(), QStringLiteral("keep this"));

  composer_->setDraftTarget(DraftTarget{.edit = false, .message = earlier});
  EXPECT_EQ(bar->title(), tr("chat.replyToSelf"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Waits for the accepted message, not just the first pending copy, before looking at the
        // id it answers.
        const ChatMessage* reply = mineWithBody("keep this");
        return reply && !reply->pending;
      },
      5000));
  EXPECT_EQ(mineWithBody("keep this")->message.replyTo, earlier.message.id);
  EXPECT_FALSE(composer_->draftTarget().has_value());

  // A message still on its way cannot be answered by id: the reply goes without it.
  ChatMessage pending = earlier;
  pending.pending = true;
  // Key and id are the same local string and the message is marked pending, so there is no service
  // id that a reply could name.
  pending.key = pending.message.id = "lq2x1k9c-0123456789abcdef01234567";
  composer_->setDraftTarget(DraftTarget{.edit = false, .message = pending});
  type(QStringLiteral("to the pending one"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const ChatMessage* reply = mineWithBody("to the pending one");
        return reply && !reply->pending;
      },
      5000));
  // The text still goes out as an ordinary message and the draft target is cleared as after any
  // other reply.
  EXPECT_FALSE(mineWithBody("to the pending one")->message.replyTo.has_value());
  EXPECT_FALSE(composer_->draftTarget().has_value());

  // An edit fills the field with the caret at its end; no attaching, never the microphone.
  type(QStringLiteral("typed before"));
  composer_->setDraftTarget(DraftTarget{.edit = true, .message = earlier});
  EXPECT_EQ(bar->title(), tr("chat.editTitle"));
  // The text typed before is replaced by the message being edited, and it does not come back:
  // after the edit is sent the field is empty.
  EXPECT_EQ(text(), QStringLiteral("Earlier"));
  EXPECT_EQ(field()->textCursor().position(), int(text().size()));
  EXPECT_FALSE(attach->isEnabled());
  field()->selectAll();
  key(Qt::Key_Backspace);
  // An emptied edit has a form of its own. With no target an empty field would offer the
  // microphone; here the button keeps the send glyph but is disabled.
  EXPECT_EQ(composer_->form(), Composer::Form::editEmpty);
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(send->glyph(), ComposerGlyph::send);
  type(QStringLiteral("Earlier, edited"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mineWithBody("Earlier, edited"); }, 5000));
  EXPECT_EQ(text(), QString());
  EXPECT_FALSE(composer_->draftTarget().has_value());
  EXPECT_TRUE(attach->isEnabled());

  // Cancelling an edit empties the field.
  composer_->setDraftTarget(DraftTarget{.edit = true, .message = earlier});
  // The earlier copy still has the old body, which is all the composer needs to open an edit
  // again.
  EXPECT_FALSE(text().isEmpty());
  QTest::mouseClick(bar->findChild<ComposerButton*>("composer-draft-close"), Qt::LeftButton);
  EXPECT_EQ(text(), QString());
  EXPECT_FALSE(composer_->draftTarget().has_value());
}

TEST_F(ComposerOnAPage, WithTheSocketClosedAnEditIsRefusedAndAMessageWaits) {
  const ChatMessage earlier = stored("Earlier");
  open();
  socket_->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !socket_->isOpen(); }, 5000));

  composer_->setDraftTarget(DraftTarget{.edit = true, .message = earlier});
  // The caret stands at the end of the edited text, so this makes "Earlier and more".
  type(QStringLiteral(" and more"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownToast() == tr("error.offline"); }, 5000));
  EXPECT_EQ(text(), QStringLiteral("Earlier and more"));
  // The text and the target both stay, so the user loses nothing and can press Enter again; unlike
  // a new message, an edit does not wait in the outbox.
  EXPECT_TRUE(composer_->draftTarget().has_value());

  // A new message is kept in the outbox until the socket opens again.
  composer_->setDraftTarget({});
  // Clearing the target also emptied the field, otherwise the body would not be "Later" alone.
  type(QStringLiteral("Later"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mineWithBody("Later"); }, 5000));
  // With the socket closed the store lists the message at once but leaves it pending, while the
  // composer already treats it as sent and clears the field.
  EXPECT_TRUE(mineWithBody("Later")->pending);
  EXPECT_EQ(text(), QString());
}

TEST_F(ComposerOnAPage, TextTypedDuringASendStaysAndNoSecondSendStarts) {
  open();
  type(QStringLiteral("first"));
  key(Qt::Key_Return);
  // The send is under way as soon as the key press returns, and no events have been processed yet,
  // so the typing below surely falls within it.
  ASSERT_TRUE(composer_->sending());
  type(QStringLiteral(" and more"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !composer_->sending(); }, 5000));
  test::flushEvents();
  ASSERT_TRUE(QTest::qWaitFor([&] { return mineWithBody("first"); }, 5000));
  EXPECT_EQ(mine().size(), 1u);
  // The field is left as the user has it, with the already sent "first" still in front. Text that
  // was not touched during the send is cleared instead, as the other tests show.
  EXPECT_EQ(text(), QStringLiteral("first and more"));
}

TEST_F(ComposerOnAPage, TheMicrophoneTapAndTypingNotices) {
  // Ben hears Ana type.
  auto benSocket =
      test::serviceSocket(service_.socketUrl(), service_.sessionFor(test::kBen), activity_);
  int typing = 0;
  // Passed to listenEvents with the callback. It is declared before the subscription, so the
  // subscription ends first, and the counter the callback refers to outlives both.
  QObject context;
  Subscription hear = benSocket->listenEvents(&context, [&](const ServerEvent& event) {
    // The comparison adds one for a notice about this chat and zero for one about another.
    if (const auto* notice = event.as<ServerTyping>()) typing += notice->chatId == chat_;
  });
  benSocket->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return benSocket->isOpen(); }, 5000));

  open();
  int attached = 0;
  composer_->setOnAttach([&attached] { ++attached; });
  auto* send = composer_->findChild<ComposerButton*>("composer-send");
  EXPECT_EQ(send->glyph(), ComposerGlyph::microphone);
  EXPECT_EQ(send->accessibleName(), tr("voice.holdToRecord"));
  // The microphone has an accessible name but no tooltip; the tooltip appears only once the button
  // sends text.
  EXPECT_EQ(send->toolTip(), QString());
  // A click is a press too short to record: the recorder says to hold.
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shownToast() == tr("voice.holdToRecord"); }, 2000))
      << shownToast().toStdString();
  QTest::mouseClick(composer_->findChild<ComposerButton*>("composer-attach"), Qt::LeftButton);
  EXPECT_EQ(attached, 1);

  type(QStringLiteral("Hi"));
  EXPECT_EQ(send->glyph(), ComposerGlyph::send);
  EXPECT_EQ(send->toolTip(), tr("chat.send"));
  // At least one notice is enough: the two key presses need not give one notice each.
  ASSERT_TRUE(QTest::qWaitFor([&] { return typing > 0; }, 5000));
  benSocket->close();
}

TEST_F(ComposerOnAPage, HoldingTheMicrophoneRecordsAndSendsAVoiceMessage) {
  open();
  auto* send = composer_->findChild<ComposerButton*>("composer-send");
  // Press and release use the same point, so the pointer never slides and the release sends the
  // take instead of cancelling it.
  const QPoint middle(send->width() / 2, send->height() / 2);
  QTest::mousePress(send, Qt::LeftButton, {}, middle);
  // Recording starts some time after the press, so the bar and the hidden field can be checked
  // only after this wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer_->voice()->recording(); }, 5000));
  RecordBar* bar = composer_->voice()->bar();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(field()->isVisible());
  EXPECT_FALSE(composer_->findChild<ComposerButton*>("composer-attach")->isVisible());
  // The send button grows while recording, without moving anything.
  const QRect place = send->geometry();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return send->scale() == ComposerVoice::kRecordingScale; }, 2000));
  EXPECT_EQ(send->geometry(), place);
  // 2500 milliseconds on the manual clock show as 0:02, because the label counts whole seconds,
  // while the message keeps the exact 2500.
  clock_.advance(2500);
  EXPECT_EQ(bar->clock()->text(), QStringLiteral("0:02"));
  EXPECT_EQ(bar->hint()->accessibleName(), tr("voice.slideToCancel"));
  QTest::mouseRelease(send, Qt::LeftButton, {}, middle);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(thread_.begin(), thread_.end(),
                           [](const ChatMessage& m) { return m.message.kind.value == "voice"; });
      },
      5000));
  EXPECT_TRUE(field()->isVisible());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return send->scale() == 1.0; }, 2000));
  EXPECT_EQ(shownToast(), QString());
  // The store has its copy; the take is gone from the send folder.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(sendDir_.path()).isEmpty(); }, 5000));
  for (const ChatMessage& m : thread_) {
    if (m.message.kind.value != "voice") continue;
    // Stops the test before a missing attachment would be dereferenced. The loop is sure to meet a
    // voice message, as the wait above ended only when one was in the thread.
    ASSERT_TRUE(m.message.media);
    EXPECT_EQ(m.message.media->durationMs, 2500);
    ASSERT_TRUE(m.message.media->waveform && m.message.media->waveform->value);
    EXPECT_EQ(m.message.media->waveform->value->size(), 48U);
  }
}

TEST_F(ComposerOnAPage, AVoiceTakeOverTheLimitsOrEmptyIsRefusedAndItsFileGoesEveryTime) {
  struct Case {
    qint64 bytes;
    std::int64_t ms;
    const char* toast;  // none: sent
  };
  // The first case sits on both limits at once, 12 × 1024 × 1024 = 12,582,912 bytes and 302,000
  // milliseconds, and is sent. The next two exceed one limit each by a single unit, which shows
  // that either is enough for a refusal. An empty file gets a different message.
  const std::vector<Case> cases = {{12'582'912, 302'000, nullptr},
                                   {12'582'913, 1'000, "media.tooLarge"},
                                   {1'000, 302'001, "media.tooLarge"},
                                   {0, 1'000, "media.notAllowed"}};
  open();
  int sent = 0;
  for (const Case& c : cases) {
    // The byte count differs in every case, so it identifies the failing one and also gives each
    // take its own file name.
    SCOPED_TRACE(c.bytes);
    toasts_->hideToast();
    const QString path = sendDir_.filePath(QStringLiteral("voice-%1.m4a").arg(c.bytes));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Setting the size gives the file its length without any audio in it; these cases turn on size
    // and duration alone.
    ASSERT_TRUE(file.resize(c.bytes));
    file.close();
    // Hands the take over directly, without the microphone, and waits until it has been dealt
    // with, so the file and the toast can be checked straight away.
    test::await(composer_->voice()->recorded({.durationMs = c.ms, .path = path, .waveform = {}}));
    // Holds for the sent take as well as for the refused ones, so nothing is left behind in the
    // send folder.
    EXPECT_FALSE(QFile::exists(path));
    if (c.toast) {
      EXPECT_EQ(shownToast(), tr(c.toast));
    } else {
      ++sent;
      EXPECT_EQ(shownToast(), QString());
    }
  }
  // The thread follows a send with a delay, so the voice messages are counted once after the loop
  // and must match the cases without a toast, here one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::count_if(thread_.begin(), thread_.end(), [](const ChatMessage& m) {
                 return m.message.kind.value == "voice";
               }) == sent;
      },
      5000));
}

}  // namespace
}  // namespace mirelvoss
