// Renders the sheets of a chat over the signed-in program, at 899 and 900 pixels wide, in
// English and Arabic, to PNG files for a look (under the temporary folder,
// "mirelvoss-screens"): the message menu as a sheet, with its delete choices and as a card at
// the pointer, and the translation fix sheet in each of its stages. It checks only that they
// render and reach each stage.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/fix/fix_sheet.h"
#include "app/features/chat/menu/message_menu.h"
#include "app/features/chats/chats_state.h"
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
    const AsyncValue<std::vector<ChatMessage>> items =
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

INSTANTIATE_TEST_SUITE_P(Chat, SheetsGallery,
                         ::testing::Combine(::testing::Values("en", "ar"),
                                            ::testing::Values(899, 900)));

}  // namespace
}  // namespace mirelvoss
