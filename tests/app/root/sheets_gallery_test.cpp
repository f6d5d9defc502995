// Renders the sheets of a chat over the signed-in program, at 899 and 900 pixels wide, in
// English and Arabic, to PNG files for a look (under the temporary folder,
// "mirelvoss-screens"): the message menu as a sheet, with its delete choices and as a card at
// the pointer, and the translation fix sheet in each of its stages. It checks only that they
// render and reach each stage. Then every sheet and dialog a chat opens, in a window 720
// pixels high at 1280 and 900 wide: each fits the window and every button in it can be reached.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/call/mic_dialog.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/fix/fix_sheet.h"
#include "app/features/chat/menu/message_menu.h"
#include "app/features/chat/search/chat_search.h"
#include "app/features/chat/search/chat_search_bar.h"
#include "app/features/chat/voice/keyed_dialog.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/ask.h"
#include "app/features/compose/attach_sheet.h"
#include "app/features/safety/report_sheet.h"
#include "base/async.h"
#include "localservice/messages.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/gallery.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

class SheetsGallery : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    const auto [lang, width] = GetParam();
    lang_ = QString::fromLatin1(lang);
    width_ = width;
    ar_ = lang_ == "ar";
    ana_ = service_.addAccount(test::kAna, "ana", lang);
    ben_ = service_.addAccount(test::kBen, "ben", "de");
    chat_ = service_.openChat(test::kAna, test::kBen);
    mine_ = *service_.service().messages().post(
        ana_, chat_,
        ar_ ? "لا يمكننا اللقاء في السوق المعروف اليوم، السوق مغلق"
            : "We can't meet at the well-known market today, the market is closed");
    theirs_ = *service_.service().messages().post(ben_, chat_, "Schade! Dann morgen am Markt?");
    ASSERT_TRUE(app_.start(width_, 720));
    page_ = app_.openChat(chat_);
    ASSERT_NE(page_, nullptr);
    // The thread on screen holds both messages.
    thread_ = app_.container().listen(threadProvider(QString::fromStdString(chat_)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item(theirs_) && item(mine_); }, 5000));
  }
  void TearDown() override {
    thread_ = {};
    QLocale::setDefault(QLocale("en"));
    platformLook().set({});
  }

  std::optional<ChatMessage> item(const std::string& id) {
    const AsyncValue<ChatMessages> items =
        app_.container().read(threadProvider(QString::fromStdString(chat_)));
    if (!items.value()) return std::nullopt;
    for (const ChatMessage& m : *items.value()) {
      if (m.message.id == id && m.message.original) return m;
    }
    return std::nullopt;
  }
  // Saves what the window shows now; settle first lets posted work run.
  void snap(const QString& name, bool settle = true) {
    if (settle) test::flushEvents();
    test::saveShot(app_.root(), test::kScreens,
                   QStringLiteral("%1-%2-%3").arg(name, lang_).arg(width_));
  }
  QWidget* shown(const char* name) { return test::shown(&app_.root(), name); }
  void click(const char* name) {
    auto* button = qobject_cast<QAbstractButton*>(shown(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  void dismiss() {
    if (ModalLayer* layer = app_.root().findChild<ModalLayer*>()) layer->dismiss();
    test::flushEvents();
  }

  test::LocalService service_;
  test::ChatApp app_{service_, test::kAna};
  QString lang_;
  int width_ = 0;
  bool ar_ = false;
  std::string ana_, ben_, chat_, mine_, theirs_;
  QWidget* page_ = nullptr;
  Subscription thread_;
};

TEST_P(SheetsGallery, Renders) {
  ChatMessage theirs = *item(theirs_);
  theirs.message.reaction.mine = "\u2764\uFE0F";
  const MenuInput input{.message = theirs, .myId = ana_};

  // The menu as a sheet, then its delete choices.
  SharedFuture<std::optional<MenuResult>> menu = showMessageMenu(page_, std::nullopt, input);
  snap("menu-sheet");
  click("menu-delete");
  snap("menu-sheet-delete");
  dismiss();
  EXPECT_EQ(test::await(menu), std::nullopt);

  // The card at a right click near the end edge and low in the window: moved inside.
  const QPoint at =
      page_->mapToGlobal(QPoint(ar_ ? 40 : page_->width() - 40, page_->height() - 60));
  menu = showMessageMenu(page_, at, MenuInput{.message = *item(mine_), .myId = ana_});
  snap("menu-card");
  dismiss();

  // The fix sheet on Ana's message, stage by stage.
  SharedFuture<void> closed =
      showFixTranslation(page_, QString::fromStdString(chat_), item(mine_)->key);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("fix-back-text"); }, 5000));
  auto* sheet = app_.root().findChild<FixSheet*>("fix-sheet");
  snap("fix-view");
  click("fix-pill");
  ASSERT_EQ(sheet->stage(), FixStage::pick);
  snap("fix-pick");
  QAbstractButton* word = sheet->chips().value(ar_ ? 6 : 9);
  ASSERT_NE(word, nullptr);
  word->click();
  auto* field = qobject_cast<QLineEdit*>(shown("fix-meant"));
  ASSERT_NE(field, nullptr);
  for (QChar c : ar_ ? u"الأسواق"_qs : u"marketplace"_qs) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &press);
  }
  snap("fix-meant");
  click("fix-pill");
  ASSERT_EQ(sheet->stage(), FixStage::adding);
  snap("fix-adding", false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == FixStage::added; }, 5000));
  snap("fix-added");
  click("fix-pill");
  snap("fix-retranslated");
  test::await(closed);
}

// The search bar above the thread in each of its states, and the report sheet that the menu
// opens on the other person's message.
TEST_P(SheetsGallery, RendersTheSearchBarAndTheReportSheet) {
  auto* page = qobject_cast<ChatScreen*>(page_);
  ASSERT_NE(page, nullptr);
  click("chat-search");
  ChatSearchBar* bar = page->searchBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->field()->hasFocus(); }, 5000));
  snap("search-idle");
  const auto counterIs = [&](const char* key) {
    return QTest::qWaitFor([&] { return bar->counter()->text() == t(page->locale(), key); }, 5000);
  };
  // Typed as text: the test's key table has no Arabic letters.
  const auto typeText = [&](const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(bar->field(), &press);
    }
  };
  typeText(ar_ ? u"السوق"_qs : u"Market"_qs);
  snap("search-loading", false);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return page->search()->status() == SearchStatus::done; }, 5000));
  snap("search-found");
  bar->field()->clear();
  typeText(ar_ ? u"القطار"_qs : u"train"_qs);
  ASSERT_TRUE(counterIs("search.none"));
  snap("search-none");
  service_.failRoute("/api/chats/" + chat_ + "/search", 429, "rate_limited");
  typeText(u"s"_qs);
  ASSERT_TRUE(counterIs("search.slow"));
  snap("search-slow");
  page->search()->setQuery(QString(101, QChar(u'x')));
  snap("search-long");
  click("search-close");
  test::flushEvents();
  ASSERT_EQ(page->searchBar(), nullptr);

  // Reporting Ben's message from its menu.
  page->bubbleContext()->actions.openMenu(*item(theirs_), std::nullopt);
  click("menu-report");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("report-sheet") != nullptr; }, 5000));
  snap("report-sheet");
  dismiss();
}

INSTANTIATE_TEST_SUITE_P(Chat, SheetsGallery,
                         ::testing::Combine(::testing::Values("en", "ar"),
                                            ::testing::Values(899, 900)));

// ---- Every sheet and dialog fits the window ----

// The part of the widget that its ancestors up to the top let show, in its own coordinates.
QRect unclipped(const QWidget* widget, const QWidget* top) {
  QRect shown = widget->rect();
  QPoint origin;  // the widget's origin in the ancestor's coordinates
  for (const QWidget* w = widget; w != top && w->parentWidget() != nullptr; w = w->parentWidget()) {
    origin += w->pos();
    shown &= QRect(-origin, w->parentWidget()->size());
  }
  return shown;
}

// The panel of what lies on top: a dialog over the window, else the newest open layer.
QWidget* topPanel(const QWidget& root) {
  for (QWidget* card : root.findChildren<QWidget*>("ask-card")) {
    if (card->isVisible()) return card;
  }
  QWidget* panel = nullptr;
  for (ModalLayer* layer : root.findChildren<ModalLayer*>()) {
    if (layer->isVisible() && !layer->isClosing()) panel = layer->panel();
  }
  return panel;
}

// Opens every sheet and dialog of a chat in a window of 720 pixels, at the full width and at
// the narrowest width of the two-pane layout: each lies inside the window, and every button
// in it is whole and can be reached, in view or scrolled into view by its sheet.
class SheetsFit : public SheetsGallery {
 protected:
  void expectFits(const char* what) {
    SCOPED_TRACE(what);
    test::flushEvents();
    QWidget& root = app_.root();
    ASSERT_EQ(root.size(), QSize(width_, 720)) << "the window keeps the size asked";
    QWidget* panel = topPanel(root);
    ASSERT_NE(panel, nullptr);
    const QRect inRoot(panel->mapTo(&root, QPoint(0, 0)), panel->size());
    EXPECT_TRUE(root.rect().contains(inRoot)) << inRoot.y() << " + " << inRoot.height();
    int buttons = 0;
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(panel)) continue;
      ++buttons;
      for (QWidget* w = button->parentWidget(); w != nullptr && w != panel; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(button, 0, 0);
      }
      EXPECT_EQ(unclipped(button, &root), button->rect())
          << button->objectName().toStdString() << " cannot be reached";
      // A control squeezed below what it draws is cut.
      EXPECT_GE(button->height(), button->sizeHint().height())
          << button->objectName().toStdString() << " is cut";
    }
    EXPECT_GT(buttons, 0);
    snap(QStringLiteral("fit-") + QString::fromLatin1(what), false);
  }
  void close() {
    for (QWidget* card : app_.root().findChildren<QWidget*>("ask-card")) {
      if (card->isVisible()) QTest::keyClick(card->parentWidget(), Qt::Key_Escape);
    }
    dismiss();
  }
};

TEST_P(SheetsFit, EverySheetAndDialogFitsTheWindowAndScrollsWhenItMust) {
  const MenuInput theirs{.message = *item(theirs_), .myId = ana_};
  (void)showMessageMenu(page_, std::nullopt, theirs);
  expectFits("menu-sheet");
  click("menu-delete");
  expectFits("menu-delete");
  dismiss();
  (void)showMessageMenu(page_, page_->mapToGlobal(QPoint(40, page_->height() - 40)), theirs);
  expectFits("menu-card");
  dismiss();

  (void)showFixTranslation(page_, QString::fromStdString(chat_), item(mine_)->key);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("fix-back-text"); }, 5000));
  expectFits("fix-sheet");
  dismiss();

  auto* page = qobject_cast<ChatScreen*>(page_);
  page->bubbleContext()->actions.openMenu(*item(theirs_), std::nullopt);
  click("menu-report");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("report-sheet") != nullptr; }, 5000));
  expectFits("report-message");
  dismiss();
  detached(showReportSheet(page_, PersonReport{.name = u"Ben"_qs,
                                               .chatId = QString::fromStdString(chat_),
                                               .userId = QString::fromStdString(ben_)}),
           {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("report-block") != nullptr; }, 5000));
  expectFits("report-person");
  dismiss();

  (void)askAttach(page_);
  expectFits("attach-sheet");
  dismiss();

  const QLocale here = page_->locale();
  (void)ask(page_, t(here, "confirm.deleteAccount.title"), t(here, "confirm.deleteAccount.text"),
            t(here, "confirm.deleteAccount.ok"), true);
  expectFits("ask");
  close();
  (void)keyedDialog(page_, "ai-voice-explainer", t(here, "legal.aiVoice.firstTime.title"),
                    t(here, "legal.aiVoice.firstTime.text", {{"name", "Ben"}}),
                    {{t(here, "common.ok"), "ai-voice-ok", true}});
  expectFits("ai-voice-explainer");
  close();
  showMicDialog(page_, CallDialog::micSystemOff, {});
  expectFits("mic-dialog");
  dismiss();
}

INSTANTIATE_TEST_SUITE_P(Chat, SheetsFit,
                         ::testing::Combine(::testing::Values("en", "ar"),
                                            ::testing::Values(1280, 900)));

}  // namespace
}  // namespace mirelvoss
