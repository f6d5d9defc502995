// The translation fix sheet in the whole program against the local service: Ana wrote to
// Ben, who reads German; she sees how he reads her message, picks a word, says what she
// meant, the service stores the term and she asks for the message to be translated again. A
// refused term, failure events meant for something else, a term she already holds, and her
// message going away while the sheet is open.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/sync/chat_live.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/fix/fix_sheet.h"
#include "app/features/chat/fix/fix_words.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/limit_notes.h"
#include "localservice/messages.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");
const std::string kSent = "We can't meet at the well-known market, the market is closed";

TEST(FixWords, WordsKeepTheirApostrophesAndHyphens) {
  const auto pieces = [](const QString& text) {
    QStringList out;
    for (const WordPiece& piece : splitWords(text)) {
      out.append(piece.word ? QStringLiteral("<%1>").arg(piece.text) : piece.text);
    }
    return out.join('|');
  };
  EXPECT_EQ(pieces(u"don't well-known"_qs), u"<don't>| |<well-known>"_qs);
  EXPECT_EQ(pieces(u"[back:en] l’école, 2-3 'quoted'"_qs),
            u"[|<back>|:|<en>|] |<l’école>|, |<2-3>| '|<quoted'>"_qs);
  EXPECT_EQ(pieces(u"مرحبا بك"_qs), u"<مرحبا>| |<بك>"_qs);
  EXPECT_EQ(pieces(u"- ... -"_qs), u"- ... -"_qs);
}

TEST(FixWords, TheMeantFieldTakesEightyCharactersNotEightyOne) {
  QLineEdit field;
  limitText(&field, CharacterLimit(FixSheet::kMeantMax));
  // Characters of two code units, and one made of several, count once each.
  const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
  for (int i = 0; i < FixSheet::kMeantMax + 1; ++i) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, thumb);
    QApplication::sendEvent(&field, &press);
  }
  EXPECT_EQ(CharacterLimit::count(field.text()), FixSheet::kMeantMax);
  field.setText(QString(79, 'a'));
  field.end(false);
  QTest::keyClicks(&field, "bc");
  EXPECT_EQ(field.text(), QString(79, 'a') + 'b');
}

class FixSheetInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    ana = service.addAccount(test::kAna, "ana", "en");
    ben = service.addAccount(test::kBen, "ben", "de");
    chat = service.openChat(test::kAna, test::kBen);
    message = *service.service().messages().post(ana, chat, kSent);
    ASSERT_TRUE(app.start());
    page = app.openChat(chat);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override { platformLook().set({}); }

  // Opens the sheet on Ana's message and waits until it shows the back-translation.
  void open() {
    // As from the thread on screen: the message is stored.
    ProviderContainer& c = app.container();
    const QString id = QString::fromStdString(chat);
    Subscription thread = c.listen(threadProvider(id));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const AsyncValue<ChatMessages> items = c.read(threadProvider(id));
          return items.value() && !items.value()->empty() &&
                 items.value()->back().message.original.has_value();
        },
        5000));
    closed = showFixTranslation(page, QString::fromStdString(chat), message);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("fix-back-text"); }, 5000));
    sheet = app.root().findChild<FixSheet*>("fix-sheet");
    ASSERT_NE(sheet, nullptr);
    live = app.container().read(chatLiveProvider);
  }
  QWidget* shown(const char* name) { return test::shown(&app.root(), name); }
  QString text(const char* name) {
    auto* label = qobject_cast<QLabel*>(shown(name));
    return label ? label->text() : QString();
  }
  QAbstractButton* pill() { return qobject_cast<QAbstractButton*>(shown("fix-pill")); }
  QLineEdit* field() { return qobject_cast<QLineEdit*>(shown("fix-meant")); }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() - 8));
  }
  QAbstractButton* chip(const QString& word, int occurrence = 0) {
    for (QAbstractButton* c : sheet->chips()) {
      if (c->text() == word && occurrence-- == 0) return c;
    }
    return nullptr;
  }
  // Picks the word and types what was meant; the stage is then `meant`.
  void mean(const QString& word, const QString& meant) {
    click(chip(word));
    ASSERT_EQ(sheet->stage(), FixStage::meant);
    QTest::keyClicks(field(), meant);
  }
  void startPicking() {
    ASSERT_TRUE(pill()->isEnabled());
    click(pill());
    ASSERT_EQ(sheet->stage(), FixStage::pick);
  }

  test::LocalService service;
  test::ChatApp app{service, test::kAna};
  std::string ana, ben, chat, message;
  QWidget* page = nullptr;
  SharedFuture<void> closed;
  FixSheet* sheet = nullptr;
  std::shared_ptr<ChatLive> live;
};

TEST_F(FixSheetInTheApp, GoesThroughItsFiveStagesToATranslationAskedForAgain) {
  ASSERT_NO_FATAL_FAILURE(open());
  // view: how Ben reads it, translated back, beside what he was given.
  EXPECT_EQ(text("fix-back-text"), QStringLiteral("[back:en] ") + QString::fromStdString(kSent));
  EXPECT_EQ(text("fix-sent-text"), QStringLiteral("[de] ") + QString::fromStdString(kSent));
  EXPECT_EQ(text("fix-hint"), t(kEn, "fix.hint"));
  EXPECT_EQ(pill()->text(), t(kEn, "fix.start"));
  // The sheet sits at the bottom of the pages' area, toasts floating above it.
  auto* layer = qobject_cast<BottomSheet*>(ModalLayer::of(sheet));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->panel()->geometry().bottom(), layer->height() - 1);

  // pick: the words as chips, none marked.
  startPicking();
  EXPECT_EQ(shown("fix-back-text"), nullptr);
  EXPECT_EQ(text("fix-hint"), t(kEn, "fix.pick"));
  EXPECT_EQ(pill(), nullptr);
  QStringList words;
  for (QAbstractButton* c : sheet->chips()) words.append(c->text());
  EXPECT_EQ(words, QStringList({"back", "en", "We", "can't", "meet", "at", "the", "well-known",
                                "market", "the", "market", "is", "closed"}));

  // meant: both "market" chips marked, the field empty, adding not yet possible.
  click(chip("market", 1));
  EXPECT_EQ(sheet->stage(), FixStage::meant);
  EXPECT_EQ(sheet->picked(), "market");
  int marked = 0;
  for (QAbstractButton* c : sheet->chips()) marked += c->property("marked").toBool() ? 1 : 0;
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(text("fix-meant-label"), t(kEn, "fix.meant", {{"word", "market"}}));
  EXPECT_EQ(pill()->text(), t(kEn, "fix.add"));
  EXPECT_FALSE(pill()->isEnabled());
  QTest::keyClicks(field(), "  ");
  EXPECT_FALSE(pill()->isEnabled());
  QTest::keyClicks(field(), "marketplace ");
  EXPECT_TRUE(pill()->isEnabled());
  EXPECT_EQ(text("fix-meant-count"), "14/80");

  // adding: the field read-only until the service's list holds the term.
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(sheet->stage(), FixStage::adding);
  EXPECT_TRUE(field()->isReadOnly());
  EXPECT_EQ(pill()->text(), t(kEn, "fix.suggesting"));
  EXPECT_FALSE(pill()->isEnabled());

  // added: the stored term with its translation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == FixStage::added; }, 5000));
  EXPECT_EQ(text("fix-term"), "marketplace = [de] marketplace");
  EXPECT_EQ(pill()->text(), t(kEn, "fix.retranslate"));

  // Translate again: the service makes a new revision of the message; the sheet closes.
  const Json before = service.service().messages().viewOf(message, ana);
  click(pill());
  EXPECT_EQ(app.toast(), t(kEn, "toast.retranslating"));
  test::await(closed);
  EXPECT_EQ(app.root().findChild<FixSheet*>(), nullptr);
  EXPECT_GT(service.service().messages().viewOf(message, ana)["rev"].get<int>(),
            before["rev"].get<int>());
}

TEST_F(FixSheetInTheApp, ARefusedTermGoesBackToTheFieldAndOtherFailuresChangeNothing) {
  // Ben already holds "closed": the service refuses it as a duplicate.
  service.service().messages().glossaryAdd(localservice::Actor{ben},
                                           ClientGlossaryAdd{.chatId = chat, .source = "closed"});
  ASSERT_NO_FATAL_FAILURE(open());
  QSignalSpy failures(live.get(), &ChatLive::glossaryFailed);
  startPicking();
  mean("closed", "Closed");
  click(pill());
  ASSERT_EQ(sheet->stage(), FixStage::adding);
  // Failures of another chat or another source are not this sheet's.
  emit live->glossaryFailed("another-chat", "Closed");
  emit live->glossaryFailed(QString::fromStdString(chat), "shut");
  EXPECT_EQ(sheet->stage(), FixStage::adding);
  EXPECT_EQ(app.toast(), "");

  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == FixStage::meant; }, 5000));
  EXPECT_EQ(failures.size(), 3);
  EXPECT_EQ(app.toast(), t(kEn, "fix.suggestFailed"));
  EXPECT_EQ(field()->text(), "Closed");
  EXPECT_FALSE(field()->isReadOnly());

  // Refused again, but the user has moved on to another word: the answer is ignored.
  app.toasts()->hideToast();
  click(pill());
  ASSERT_EQ(sheet->stage(), FixStage::adding);
  click(chip("meet"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return failures.size() == 4; }, 5000));
  test::flushEvents();
  EXPECT_EQ(sheet->stage(), FixStage::meant);
  EXPECT_EQ(sheet->picked(), "meet");
  EXPECT_EQ(field()->text(), "");
  EXPECT_EQ(app.toast(), "");
}

TEST_F(FixSheetInTheApp, ATermAlreadyHeldInAnyCaseIsAddedBeforeTheServiceAnswers) {
  ASSERT_NO_FATAL_FAILURE(open());
  startPicking();
  mean("market", "marketplace");
  click(pill());
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == FixStage::added; }, 5000));

  // The same term in other letters: the service will refuse it as a duplicate, but the list
  // already holds it as Ana's own.
  FixStage atAnswer = FixStage::view;
  QObject::connect(live.get(), &ChatLive::glossaryFailed, sheet,
                   [&] { atAnswer = sheet->stage(); });
  mean("well-known", "MarketPlace");
  click(pill());
  EXPECT_EQ(sheet->stage(), FixStage::adding);
  ASSERT_TRUE(QTest::qWaitFor([&] { return atAnswer != FixStage::view; }, 5000));
  EXPECT_EQ(atAnswer, FixStage::added);
  EXPECT_EQ(sheet->stage(), FixStage::added);
  EXPECT_EQ(text("fix-term"), "marketplace = [de] marketplace");
  EXPECT_NE(app.toast(), t(kEn, "fix.suggestFailed"));
}

TEST_F(FixSheetInTheApp, ClosesWhenItsMessageIsDeleted) {
  ASSERT_NO_FATAL_FAILURE(open());
  startPicking();
  service.service().messages().remove(localservice::Actor{ana},
                                      ClientMessageDelete{.id = message, .scope = {"both"}});
  test::await(closed);
  EXPECT_EQ(app.root().findChild<FixSheet*>(), nullptr);
}

TEST_F(FixSheetInTheApp, WithAiSwitchedOffInTheChatItOffersNoWayOn) {
  app.container().overrideWith(
      chatProfileProvider,
      [](ProviderRef<AsyncValue<std::optional<ChatProfileDto>>>, const QString& id) {
        ChatProfileDto profile;
        profile.id = id.toStdString();
        profile.aiConsent.mine = false;
        return AsyncValue<std::optional<ChatProfileDto>>::data(profile);
      });
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(text("fix-hint"), t(kEn, "legal.aiOff.mine"));
  EXPECT_EQ(pill(), nullptr);
}

}  // namespace
}  // namespace mirelvoss
